// The certificate templates' routes under /api/portal/docs/templates:
// the list of built-in and custom templates with their print styles, the
// custom templates' create, change and delete, a template read from a
// workbook, and the style of any template.
#include <map>

#include "api/http/validate.h"
#include "api/register/doc_records.h"
#include "api/register/doc_templates.h"
#include "api/routes/documents_shared.h"
#include "api/security/request_user.h"
#include "common/text.h"
#include "common/workbook.h"

namespace helin::documents {

namespace {

// 5,242,880 bytes. from_excel_route holds the file to it, and the route's body cap adds kFormRoom
// on top.
constexpr std::size_t kTemplateUploadBytes = 5u * 1024u * 1024u;

// ---- styles ----

Json save_style(Cursor& cur, const std::string& key, const Json& body) {
  // The four values go through Style before storage, and the same JSON is stored and returned, so
  // style_route answers with what was saved.
  Style st = style_from_body(body["font_size"], body["line_height"], body["margin_mm"], body["title_size"]);
  Json out = st.json();
  doc_records::store_style(cur, key, stored_json(out));
  return out;
}

// ---- templates ----

const Schema DocTemplateIn = {
    text("title").max_chars(200),
    text("prefix").defaults_to("ZM"),
    text("body"),
    list("fields").defaults_to(Json::array()),
    text("field_labels"),
    integer("font_size"),
    number("line_height"),
    integer("margin_mm"),
    integer("title_size"),
};

// Gives a stored row the shape the lists and resolve_template hand out. Row 7 gets the key "c7"
// and, without a title, the name "自制模板7". The defaults fill the answer only; the row is not
// changed.
Json custom_item(const Json& row) {
  std::int64_t id = as_int(row["id"]);
  std::string title = text_cell(row["title"]);
  std::string prefix = as_text(row["prefix"]);
  // Parsing without exceptions gives a discarded value for broken text, which is not an array, so
  // one damaged row shows no fields instead of failing the whole list.
  Json fields = Json::parse(as_text(row["fields_json"]), nullptr, false);
  if (!fields.is_array()) fields = Json::array();
  return {{"key", "c" + std::to_string(id)},
          {"id", id},
          {"title", title.empty() ? "自制模板" + std::to_string(id) : title},
          {"kind", "cert"},
          {"prefix", prefix.empty() ? std::string("ZM") : utf8_prefix(prefix, 16)},
          {"builtin", false},
          {"fields", std::move(fields)},
          {"body", as_text(row["body_text"])}};
}

// Loads the stored styles once and looks each template up in the map. A template with no stored
// style gets the default Style{}. Built-ins come first, then the custom rows.
Json all_templates(Cursor& cur) {
  std::map<std::string, Style> styles = doc_records::stored_styles(cur);
  auto style_of = [&](const std::string& key) {
    auto it = styles.find(key);
    return (it == styles.end() ? Style{} : it->second).json();
  };
  Json items = Json::array();
  // Taken by value, because the style is added to the copy and the built-in constants must stay as
  // they are.
  for (Json t : builtin_templates()) {
    t["style"] = style_of(t["key"].get<std::string>());
    items.push_back(std::move(t));
  }
  for (const Json& row : doc_records::custom_templates(cur)) {
    Json t = custom_item(row);
    t["style"] = style_of(t["key"].get<std::string>());
    items.push_back(std::move(t));
  }
  return items;
}

}  // namespace

// Returns the template with its style, or null when the key names none. Callers must test for
// that: issue_route refuses with 400, while save_row falls back to a fixed prefix.
Json resolve_template(Cursor& cur, const std::string& raw_key) {
  std::string key = trim_unicode(raw_key);
  Json item;
  if (const Json* t = builtin_template(key)) {
    item = *t;
  } else if (key.size() >= 2 && key.size() <= 19 && key[0] == 'c' &&
             key.find_first_not_of("0123456789", 1) == std::string::npos) {
    // The length test above makes stoll certain to succeed: at least one digit follows the "c",
    // and at most 18 do, which fits 64 bits.
    auto row = doc_records::find_template(cur, std::stoll(key.substr(1)));
    if (!row) return nullptr;
    item = custom_item(*row);
  } else {
    return nullptr;
  }
  // Looks the style up under the item's own key, not the one sent: "c007" finds row 7, whose style
  // is kept under "c7".
  item["style"] = doc_records::stored_style(cur, item["key"].get<std::string>()).json();
  return item;
}

namespace {

// A template form as stored: title, prefix, body, fields.
struct TemplateForm : doc_records::TemplateValues {
  // The parsed list, kept beside fields_json, its stored text. The store functions take the
  // TemplateValues part, so this member is for building the default body and the import reply.
  Json fields;
};

// Shared by create and change. It needs a body already validated by DocTemplateIn, and it throws
// 400 before any database work begins.
TemplateForm template_form(const Json& v) {
  TemplateForm f;
  f.title = field_text(v, "title");
  if (f.title.empty()) throw HttpError(400, "请填写模板名称");
  f.fields = normalize_fields(v["fields"], as_text(v["field_labels"]));
  if (f.fields.empty()) throw HttpError(400, "请至少添加一个字段");
  f.fields_json = stored_json(f.fields);
  // Measured in bytes of the serialised text, as save_row does for a document's fields, so a
  // Chinese character counts as three.
  if (f.fields_json.size() > kFieldsJsonBytes) throw HttpError(400, "字段内容过长");
  f.body = field_text(v, "body");
  // Needs f.fields, so the fields must be normalised before this point.
  if (f.body.empty()) f.body = default_body(f.fields);
  std::string prefix = field_text(v, "prefix");
  f.prefix = sanitize_prefix(prefix.empty() ? "ZM" : prefix);
  return f;
}

std::int64_t insert_template(Cursor& cur, const TemplateForm& f, std::int64_t user_id, const std::string& now) {
  return doc_records::insert_template(cur, f, user_id, now);
}

// ---- routes: templates ----

Reply templates_route(const Services& s, Request& req) {
  current_user(s, req);
  return Json{{"items", with_db(s.db, [](Cursor& cur) { return all_templates(cur); })}};
}

Reply create_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), DocTemplateIn);
  TemplateForm f = template_form(v);
  std::int64_t id = with_db(s.db, [&](Cursor& cur) {
    std::int64_t id = insert_template(cur, f, user.id, s.clock.local_now_text());
    // The style key contains the new row's id, so the insert has to come first.
    save_style(cur, "c" + std::to_string(id), v);
    return id;
  });
  return Reply(Json{{"ok", true}, {"id", id}, {"key", "c" + std::to_string(id)}})
      .log({user.id, "create", "village_doc_templates", id, f.title});
}

Reply change_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t tid = req.int_param("tid");
  Json v = validate(req.json(), DocTemplateIn);
  TemplateForm f = template_form(v);
  with_db(s.db, [&](Cursor& cur) {
    // Checked before the writes, so that no style is stored under the key of a template that does
    // not exist.
    if (!doc_records::template_exists(cur, tid)) throw HttpError(404, "自制模板不存在");
    // Replaces the stored values as a whole: a body left out of the request becomes the default
    // body, not the one the row had.
    doc_records::update_template(cur, tid, f, s.clock.local_now_text());
    save_style(cur, "c" + std::to_string(tid), v);
  });
  return Reply(Json{{"ok", true}, {"id", tid}, {"key", "c" + std::to_string(tid)}})
      .log({user.id, "update", "village_doc_templates", tid, f.title});
}

Reply style_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  // The key is trimmed and measured but not looked up, so built-in keys and keys such as "c7" take
  // the same path.
  std::string key = trim_unicode(req.param("key"));
  if (key.empty()) throw HttpError(400, "缺少模板代号");
  // A template key is at most 40 characters (village_docs.template_key);
  // the settings key holding the style has room for no more.
  if (utf8_length(key) > 40) throw HttpError(400, "模板代号过长");
  // Uses the full template schema, though save_style reads only the four style values. A missing
  // title or field list is no error here, as template_form is not called.
  Json v = validate(req.json(), DocTemplateIn);
  Json style = with_db(s.db, [&](Cursor& cur) { return save_style(cur, key, v); });
  // The log's id is 0 because a style is identified by its text key, which goes in the last place.
  return Reply(Json{{"ok", true}, {"key", key}, {"style", style}}).log({user.id, "update", "doc_tpl_style", 0, key});
}

Reply delete_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t tid = req.int_param("tid");
  with_db(s.db, [&](Cursor& cur) {
    // A count of 0 means no such row. Built-ins are constants without a row, so this route cannot
    // remove them.
    if (doc_records::delete_template(cur, tid) == 0) throw HttpError(404, "自制模板不存在（内置模板不可删）");
  });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "village_doc_templates", tid, ""});
}

// Cuts at either kind of slash, since the name may carry a client's path, then drops the last
// extension: "C:\forms\a.v2.xlsx" gives "a.v2". A name whose only dot comes first, such as
// ".xlsx", is kept whole.
std::string file_stem(const std::string& filename) {
  std::string name = filename;
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return trim_unicode(name);
}

Reply from_excel_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  const FormPart* file = req.file("file");
  if (!file) throw HttpError(422, missing_field("file"));
  if (file->content.empty()) throw HttpError(400, "空文件");
  // Still needed beside the route's body cap, which is larger by kFormRoom and would let a
  // slightly oversized file through.
  if (file->content.size() > kTemplateUploadBytes) throw HttpError(400, "文件过大，上限 5 MB");
  SheetTemplate sheet;
  try {
    sheet = template_from_sheet(file->content);
  } catch (const SheetRefused& e) {
    // The refusal's own text becomes the answer; other exceptions pass on unchanged.
    throw HttpError(400, e.what());
  }
  TemplateForm f;
  f.title = trim_unicode(form_text(req, "title", ""));
  // The title falls back from the form's text to the file's stem, then to a fixed name, so it is
  // not left empty.
  if (f.title.empty()) f.title = file_stem(file->filename);
  if (f.title.empty()) f.title = "自制模板";
  // This route does not pass through DocTemplateIn, so its 200-character limit is applied here, by
  // cutting instead of refusing.
  f.title = utf8_prefix(f.title, 200);
  std::string prefix = trim_unicode(form_text(req, "prefix", "ZM"));
  f.prefix = sanitize_prefix(prefix.empty() ? "ZM" : prefix);
  f.fields = sheet.fields;
  f.fields_json = stored_json(f.fields);
  if (f.fields_json.size() > kFieldsJsonBytes) throw HttpError(400, "字段内容过长");
  f.body = sheet.body;
  // No style is saved with an import, so the list shows the default one until style_route or a
  // later change stores another.
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_template(cur, f, user.id, s.clock.local_now_text()); });
  Json reply = {{"ok", true}, {"id", id},         {"key", "c" + std::to_string(id)},
                {"title", f.title}, {"fields", f.fields}, {"body", f.body}};
  return Reply(std::move(reply)).log({user.id, "import", "village_doc_templates", id, f.title});
}

}  // namespace

void register_template_routes(App& app, const Services& s) {
  app.get("/api/portal/docs/templates", route_to(templates_route, s));
  app.post("/api/portal/docs/templates", route_to(create_template_route, s));
  // Only this route sets a body cap of its own, for the workbook and the form around it.
  app.post("/api/portal/docs/templates/from-excel", route_to(from_excel_route, s), kTemplateUploadBytes + kFormRoom);
  app.put("/api/portal/docs/templates/style/{key}", route_to(style_route, s));
  app.put("/api/portal/docs/templates/{tid:int}", route_to(change_template_route, s));
  app.del("/api/portal/docs/templates/{tid:int}", route_to(delete_template_route, s));
}

}  // namespace helin::documents
