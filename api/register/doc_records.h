// The statements of the office documents: the custom certificate
// templates (`village_doc_templates`), the documents (`village_docs`) and
// the templates' print styles, kept in `app_settings` under
// "doc_tpl_style_<key>", and the reads of the register a document links to
// (its resident, as the form shows them). The documents routes
// (routes/documents.cpp and its template and seal files) check, number,
// lock and shape the replies. The two tables are made at run time by their
// store upkeep (upkeep::document_tables, api/store/upkeep/table_upkeep.h).
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/register/doc_templates.h"
#include "api/store/store.h"

namespace helin::doc_records {

// ---- templates ----

// Custom templates as the template list reads them: id, title, prefix,
// body_text, fields_json; newest first.
std::vector<Json> custom_templates(Cursor& cur);
// The custom template `id` (the same columns).
std::optional<Json> find_template(Cursor& cur, std::int64_t id);
bool template_exists(Cursor& cur, std::int64_t id);

// A template as stored: title, prefix, body text and its fields as JSON text.
struct TemplateValues {
  std::string title, prefix, body, fields_json;
};
std::int64_t insert_template(Cursor& cur, const TemplateValues& t, std::int64_t user_id, const std::string& now);
void update_template(Cursor& cur, std::int64_t id, const TemplateValues& t, const std::string& now);
// Deletes the custom template `id`; the rows deleted (0 or 1).
std::int64_t delete_template(Cursor& cur, std::int64_t id);

// ---- print styles ----

// The stored style of template `key` (the defaults when none is stored).
documents::Style stored_style(Cursor& cur, const std::string& key);
// Every stored style by template key, in one read.
std::map<std::string, documents::Style> stored_styles(Cursor& cur);
// Stores the style of template `key` as its JSON text.
void store_style(Cursor& cur, const std::string& key, const std::string& style_json);

// ---- documents ----

// The resident `id` exists and is live (a document may link only to one).
bool live_resident(Cursor& cur, std::int64_t id);
// Every stored document number starting with `start` (matched literally).
std::vector<std::string> numbers_starting(Cursor& cur, const std::string& start);
bool doc_exists(Cursor& cur, std::int64_t id);

// A document's columns as every save writes them, in this order: kind,
// template_key, title, doc_no, party_name, id_card, body_text, fields_json,
// status, doc_date, use_seal, resident_id, updated_at.
std::int64_t insert_doc(Cursor& cur, const Args& values, std::int64_t user_id, const std::string& now);
void update_doc(Cursor& cur, std::int64_t id, const Args& values);
// Deletes document `id`; the rows deleted (0 or 1).
std::int64_t delete_doc(Cursor& cur, std::int64_t id);

// The list: status and kind when given, and a search clause over the list
// columns (made by the caller with its arguments, "" for none); newest
// change first, at most `cap` rows of id, kind, template_key, title, doc_no,
// party_name, id_card, status, doc_date, updated_at, resident_id.
std::vector<Json> list_docs(Cursor& cur, const std::string& status, const std::string& kind,
                            const std::string& search, const Args& search_args, std::int64_t cap);
// The document `id` with every column.
std::optional<Json> find_doc(Cursor& cur, std::int64_t id);
// The linked resident `id` as the document form shows them (deleted ones
// too): the person's columns, their household's head, number and address,
// the house address and the group name.
std::optional<Json> linked_resident(Cursor& cur, std::int64_t id);

}  // namespace helin::doc_records
