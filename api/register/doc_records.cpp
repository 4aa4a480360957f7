/*
 * Runs the statements for document templates, their print styles and the documents themselves.
 * Templates and documents have tables of their own, while a style is a JSON text in app_settings
 * whose key is a fixed prefix plus the template key. Timestamps come from the caller as text, and
 * the document writers take their values as one positional list that must follow the column order
 * of the SQL.
 */
#include "api/register/doc_records.h"

#include "api/register/app_settings.h"
#include "api/register/live_rows.h"

namespace helin::doc_records {

namespace {

constexpr const char* kStyleKeyPrefix = "doc_tpl_style_";
// Shared by the list and the single lookup, so both return rows of the same shape.
constexpr const char* kTemplateColumns = "id, title, prefix, body_text, fields_json";

// Turns literal text into a LIKE prefix pattern, to be used with ESCAPE '!'. For example, A_1
// becomes A!_1%, so the underscore matches only itself and not any character.
std::string doc_like_prefix(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The escape character is escaped as well; otherwise a '!' in the text would swallow the
    // meaning of the character after it.
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out + "%";
}

}  // namespace

// ---- templates ----

std::vector<Json> custom_templates(Cursor& cur) {
  return cur.execute(std::string("SELECT ") + kTemplateColumns + " FROM village_doc_templates ORDER BY id DESC")
      .fetchall();
}

std::optional<Json> find_template(Cursor& cur, std::int64_t id) {
  return cur.execute(std::string("SELECT ") + kTemplateColumns + " FROM village_doc_templates WHERE id = %s", {id})
      .fetchone();
}

bool template_exists(Cursor& cur, std::int64_t id) {
  return cur.execute("SELECT id FROM village_doc_templates WHERE id = %s", {id}).fetchone().has_value();
}

std::int64_t insert_template(Cursor& cur, const TemplateValues& t, std::int64_t user_id, const std::string& now) {
  // `now` is bound twice, so a new template starts with equal created_at and updated_at.
  cur.execute("INSERT INTO village_doc_templates (title, prefix, body_text, fields_json, created_by, created_at, updated_at)"
              " VALUES (%s, %s, %s, %s, %s, %s, %s)",
              {t.title, t.prefix, t.body, t.fields_json, user_id, now, now});
  return cur.lastrowid();
}

void update_template(Cursor& cur, std::int64_t id, const TemplateValues& t, const std::string& now) {
  // created_by and created_at are left out, so an edit keeps who made the template and when.
  cur.execute("UPDATE village_doc_templates SET title = %s, prefix = %s, body_text = %s, fields_json = %s,"
              " updated_at = %s WHERE id = %s",
              {t.title, t.prefix, t.body, t.fields_json, now, id});
}

std::int64_t delete_template(Cursor& cur, std::int64_t id) {
  cur.execute("DELETE FROM village_doc_templates WHERE id = %s", {id});
  // The count belongs to the DELETE just run, so it must be read before the cursor is used again;
  // 0 tells the caller that no such template existed.
  return cur.rowcount();
}

// ---- print styles ----

documents::Style stored_style(Cursor& cur, const std::string& key) {
  return documents::style_from_stored(get_setting(cur, kStyleKeyPrefix + key));
}

std::map<std::string, documents::Style> stored_styles(Cursor& cur) {
  std::map<std::string, documents::Style> out;
  const std::string prefix = kStyleKeyPrefix;
  // The pattern spells out kStyleKeyPrefix with its underscores escaped, so a change to the prefix
  // must be made here too.
  for (const Json& row : cur.execute("SELECT k, v FROM app_settings WHERE k LIKE 'doc!_tpl!_style!_%' ESCAPE '!'").fetchall()) {
    std::string k = as_text(row["k"]);
    // LIKE can ignore letter case, depending on the store and collation, so the prefix is compared
    // again exactly before it is cut off. The key doc_tpl_style_7 is returned as 7.
    if (k.rfind(prefix, 0) == 0) out[k.substr(prefix.size())] = documents::style_from_stored(as_text(row["v"]));
  }
  return out;
}

void store_style(Cursor& cur, const std::string& key, const std::string& style_json) {
  set_setting(cur, kStyleKeyPrefix + key, style_json);
}

// ---- documents ----

bool live_resident(Cursor& cur, std::int64_t id) {
  return cur.execute("SELECT id FROM residents WHERE id = %s AND " + live_condition(""), {id}).fetchone().has_value();
}

std::vector<std::string> numbers_starting(Cursor& cur, const std::string& start) {
  std::vector<std::string> numbers;
  // The numbers come back in no set order; a caller looking for the highest must compare them
  // itself.
  for (const Json& row :
       cur.execute("SELECT doc_no FROM village_docs WHERE doc_no LIKE %s ESCAPE '!'", {doc_like_prefix(start)})
           .fetchall())
    numbers.push_back(as_text(row["doc_no"]));
  return numbers;
}

bool doc_exists(Cursor& cur, std::int64_t id) {
  return cur.execute("SELECT id FROM village_docs WHERE id = %s", {id}).fetchone().has_value();
}

std::int64_t insert_doc(Cursor& cur, const Args& values, std::int64_t user_id, const std::string& now) {
  Args args = values;
  // `values` holds 13 columns and already ends with updated_at. The creator and then the creation
  // time fill placeholders 14 and 15, so these two pushes must keep their order.
  args.push_back(user_id);
  args.push_back(now);
  cur.execute("INSERT INTO village_docs (kind, template_key, title, doc_no, party_name, id_card, body_text,"
              " fields_json, status, doc_date, use_seal, resident_id, updated_at, created_by, created_at)"
              " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
              args);
  return cur.lastrowid();
}

void update_doc(Cursor& cur, std::int64_t id, const Args& values) {
  Args args = values;
  // The same 13 values as an insert, then the id for the WHERE; created_by and created_at stay as
  // first written.
  args.push_back(id);
  cur.execute("UPDATE village_docs SET kind = %s, template_key = %s, title = %s, doc_no = %s, party_name = %s,"
              " id_card = %s, body_text = %s, fields_json = %s, status = %s, doc_date = %s, use_seal = %s,"
              " resident_id = %s, updated_at = %s WHERE id = %s",
              args);
}

std::int64_t delete_doc(Cursor& cur, std::int64_t id) {
  cur.execute("DELETE FROM village_docs WHERE id = %s", {id});
  return cur.rowcount();
}

std::vector<Json> list_docs(Cursor& cur, const std::string& status, const std::string& kind,
                            const std::string& search, const Args& search_args, std::int64_t cap) {
  // Clauses and arguments are collected in the same order, because placeholders are filled by
  // position.
  std::vector<std::string> where;
  Args args;
  if (!status.empty()) {
    where.push_back("status = %s");
    args.push_back(status);
  }
  if (!kind.empty()) {
    where.push_back("kind = %s");
    args.push_back(kind);
  }
  if (!search.empty()) {
    where.push_back(search);
    args.insert(args.end(), search_args.begin(), search_args.end());
  }
  std::string sql =
      "SELECT id, kind, template_key, title, doc_no, party_name, id_card, status, doc_date, updated_at, resident_id"
      " FROM village_docs";
  // The first clause opens the WHERE and later ones add AND: status and kind together give WHERE
  // status = %s AND kind = %s, and with no clause the statement has no WHERE at all.
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  // The id settles the order of documents changed at the same moment, so the cap cuts the list at
  // a stable place.
  sql += " ORDER BY updated_at DESC, id DESC LIMIT " + std::to_string(cap);
  return cur.execute(sql, args).fetchall();
}

std::optional<Json> find_doc(Cursor& cur, std::int64_t id) {
  // Unlike the list, this also brings body_text and fields_json.
  return cur.execute("SELECT * FROM village_docs WHERE id = %s", {id}).fetchone();
}

std::optional<Json> linked_resident(Cursor& cur, std::int64_t id) {
  // The house and group are reached through the household, so a resident without one still gives a
  // row, with those columns null. No live condition is applied, so an old document can still show
  // a resident deleted since.
  return cur
      .execute("SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation, r.ethnicity,"
               " r.education, r.household_id, h.head_name, h.household_no, h.actual_address,"
               " ho.address AS house_address, g.name AS group_name"
               " FROM residents r LEFT JOIN households h ON h.id = r.household_id"
               " LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id"
               " WHERE r.id = %s",
               {id})
      .fetchone();
}

}  // namespace helin::doc_records
