/*
 * Runs the SQL of the attachment rows and compares those rows with the upload folder. Values are
 * bound through placeholders; the text joined into a statement is fixed here, except for the
 * search clause, which the caller of archive_page supplies with its own arguments.
 */
#include "api/register/attachments_table.h"

#include "api/register/attachment_files.h"

namespace helin::attachments_table {

std::vector<Json> of_entity(Cursor& cur, const std::string& entity_type, std::int64_t entity_id) {
  // The uploader's name comes from a subquery, so a row whose user no longer exists is still
  // listed, with a null name; an inner join would drop it.
  return cur
      .execute("SELECT a.*, (SELECT u.display_name FROM users u WHERE u.id = a.user_id) AS operator_name"
               " FROM attachments a WHERE a.entity_type = %s AND a.entity_id = %s ORDER BY a.id DESC",
               {entity_type, entity_id})
      .fetchall();
}

std::int64_t insert(Cursor& cur, const NewAttachment& a, std::int64_t user_id) {
  cur.execute(
      "INSERT INTO attachments (entity_type, entity_id, category, file_name, stored_name, mime_type, file_size,"
      " user_id, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)",
      {a.entity_type, a.entity_id, a.category, a.file_name, a.stored_name, a.mime_type, a.file_size, user_id,
       a.remark});
  return cur.lastrowid();
}

std::optional<Json> find(Cursor& cur, std::int64_t aid) {
  return cur.execute("SELECT id, file_name, stored_name, mime_type FROM attachments WHERE id = %s", {aid}).fetchone();
}

void remove(Cursor& cur, std::int64_t aid) { cur.execute("DELETE FROM attachments WHERE id = %s", {aid}); }

std::int64_t missing_files(Cursor& cur, const std::filesystem::path& upload_dir) {
  std::int64_t missing = 0;
  cur.each_row("SELECT stored_name FROM attachments", {}, [&](const std::vector<std::string>&, std::vector<Json>& cells) {
    const std::string name = cells.at(0).is_null() ? std::string() : as_text(cells.at(0));
    // With an error code, symlink_status reports an absent file in its result instead of throwing,
    // and the row is counted.
    std::error_code ec;
    // The name is tested before it is joined to the folder, because an absolute path on the right
    // of `/` replaces the left side.
    if (!attachments::is_bare_stored_name(name) ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(upload_dir / name, ec)))
      ++missing;
  });
  return missing;
}

CountedPage archive_page(Cursor& cur, const ArchiveFilter& f, bool with_remark, const Paging& pg) {
  // This condition is unconditional, so each optional one below can simply begin with " AND ".
  std::string where = " WHERE a.entity_type IN ('resident', 'household')";
  Args args;
  if (!f.category.empty() && f.category != "全部类别") {
    where += " AND a.category = %s";
    args.push_back(f.category);
  }
  if (f.resident_id != 0) {
    where +=
        " AND ((a.entity_type = 'resident' AND a.entity_id = %s) OR (a.entity_type = 'household' AND "
        "a.entity_id = (SELECT household_id FROM residents WHERE id = %s)))";
    args.push_back(f.resident_id);
    args.push_back(f.resident_id);
  }
  if (!f.search.empty()) {
    where += " AND " + f.search;
    // Arguments bind by position: category, resident twice, then search. Moving one of these
    // blocks means moving its clause and its arguments together.
    args.insert(args.end(), f.args.begin(), f.args.end());
  }
  std::string cols = "a.id, a.entity_type, a.entity_id, a.category, a.file_name, a.mime_type, a.file_size, a.created_at";
  if (with_remark) cols += ", a.remark";
  return count_and_page(cur, cols, "attachments a", where, std::move(args), "a.id DESC", pg);
}

std::vector<Json> owner_names(Cursor& cur, const std::string& type, const Args& ids) {
  // `type` only chooses between two fixed statements and never enters the SQL; both name their
  // text column `n`, so callers read one shape.
  std::string sql = type == "resident" ? "SELECT id, name AS n FROM residents WHERE id IN "
                                       : "SELECT id, head_name AS n FROM households WHERE id IN ";
  return cur.execute(sql + placeholders(ids.size()), ids).fetchall();
}

}  // namespace helin::attachments_table
