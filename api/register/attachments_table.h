// The statements of the attachments (`attachments`: one row per uploaded
// file of a record, the file itself in the upload folder under the row's
// stored_name; attachment_files.h holds the files' rules). The attachment
// routes (routes/visits_attachments.cpp) write and remove the files.
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::attachments_table {

// The attachments of one record (a.* and operator_name), newest first.
std::vector<Json> of_entity(Cursor& cur, const std::string& entity_type, std::int64_t entity_id);

// An attachment row as stored.
struct NewAttachment {
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::string category, file_name, stored_name, mime_type;
  std::int64_t file_size = 0;
  std::string remark;
};
std::int64_t insert(Cursor& cur, const NewAttachment& a, std::int64_t user_id);

// id, file_name, stored_name and mime_type of attachment `aid`.
std::optional<Json> find(Cursor& cur, std::int64_t aid);
void remove(Cursor& cur, std::int64_t aid);
// How many attachments have no file in `upload_dir`: a stored name that is
// not a bare one counts as missing, and a link is not followed, as the
// attachment routes never follow one. A backup carries the rows, never the
// files, so a restore on another PC leaves rows without them.
std::int64_t missing_files(Cursor& cur, const std::filesystem::path& upload_dir);

// ---- the certificate archive: the files of residents and households ----

// The archive's filters: a category ("" or "全部类别": any), a resident (0:
// any; his own files and his household's), and a search clause over
// a.file_name, a.category (and a.remark) made by the caller with `args`
// ("" for none).
struct ArchiveFilter {
  std::string category;
  std::int64_t resident_id = 0;
  std::string search;
  Args args;
};
// One page of the archive's files, newest first: id, entity_type,
// entity_id, category, file_name, mime_type, file_size, created_at and,
// with `with_remark` (false reads a table without the column), remark.
CountedPage archive_page(Cursor& cur, const ArchiveFilter& f, bool with_remark, const Paging& pg);
// id and name (n) of the residents (`type` "resident") or the household
// heads (any other type) of `ids`, soft-deleted ones included. `ids` is not empty.
std::vector<Json> owner_names(Cursor& cur, const std::string& type, const Args& ids);

}  // namespace helin::attachments_table
