// The documents routes under /api/portal/docs: issued and draft
// documents, and (registered from here, in their own files) the templates
// and the seal.
//
// Templates are the five built-ins (constants, api/register/doc_templates.h)
// and the custom rows of village_doc_templates; each carries a print style
// kept in app_settings under doc_tpl_style_<key>. Documents are rows of
// village_docs; one saved as issued without a number gets the next number
// of its prefix and year. The number is read and the row written in one
// block that holds the store's numbering lock, so concurrent issues (also
// from two servers on one MySQL database) never get the same number.
#include "api/routes/documents.h"

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/app_settings.h"
#include "api/register/doc_records.h"
#include "api/register/doc_templates.h"
#include "api/routes/documents_shared.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::documents {

SchemaOnce document_tables{upkeep::document_tables};

// ---- shared helpers ----

std::string stored_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string field_text(const Json& rec, const char* field) {
  return text_cell(rec.contains(field) ? rec[field] : Json());
}

Json missing_field(const char* name) {
  return Json::array({{{"loc", {"body", name}}, {"msg", "field required"}, {"type", "value_error.missing"}}});
}

std::string form_text(const Request& req, const char* name, const std::string& fallback) {
  const FormPart* part = req.file(name);
  return part ? part->content : fallback;
}

namespace {

constexpr std::int64_t kListCap = 300;

// Dates as "YYYY-MM-DD", stamps as "YYYY-MM-DD HH:MM:SS".
void fmt_date(Json& row, const char* c) {
  auto it = row.find(c);
  if (it != row.end() && it->is_string() && it->get_ref<const std::string&>().size() > 10)
    *it = it->get_ref<const std::string&>().substr(0, 10);
}
void fmt_stamp(Json& row, const char* c) {
  auto it = row.find(c);
  if (it == row.end() || !it->is_string()) return;
  std::string s = it->get<std::string>();
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  if (s.size() > 19) s.resize(19);
  *it = std::move(s);
}

std::string too_long(const char* what, std::size_t n) { return std::string(what) + "不能超过 " + std::to_string(n) + " 字"; }

// ---- documents ----

const Schema DocIn = {
    text("kind").defaults_to("cert"),
    text("template_key").defaults_to("blank").max_chars(40),
    text("title").max_chars(200),
    text("doc_no").max_chars(64),
    text("party_name").max_chars(80),
    text("id_card").max_chars(32),
    text("body_text"),
    object("fields").defaults_to(Json::object()),
    text("status").defaults_to("draft"),
    text("doc_date").keep_blank(),
    boolean("use_seal").defaults_to(true),
    integer("resident_id").lenient(),
};

const Schema CertIssueIn = {
    text("template_key").required().keep_blank().max_chars(40),
    object("fields").defaults_to(Json::object()),
    text("doc_date").keep_blank(),
    text("status").defaults_to("issued"),
    integer("id").unsigned_int(),
    text("doc_no").max_chars(64),
    boolean("use_seal").defaults_to(true),
    integer("resident_id").lenient(),
};

// One document as saved (after the normalisation of every save).
struct DocRow {
  std::string kind, template_key, title, doc_no, party_name, id_card, body_text, status, doc_date;
  Json fields = Json::object();
  bool use_seal = true;
  Json resident = nullptr;  // as sent
};

bool is_real_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int y = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(5, 2)), day = std::stoi(d.substr(8, 2));
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || day < 1 || day > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && day == 29 && !leap);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string line_feeds(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// The normalisation of every save (the body as validated by DocIn or
// assembled by the issue route).
DocRow doc_row(const Json& v, const Clock& clock) {
  DocRow d;
  d.kind = as_text(v["kind"]) == "draft" ? "draft" : "cert";
  d.template_key = field_text(v, "template_key");
  if (d.template_key.empty()) d.template_key = "blank";
  d.title = field_text(v, "title");
  d.party_name = field_text(v, "party_name");
  d.id_card = upper_ascii(field_text(v, "id_card"));
  d.body_text = line_feeds(field_text(v, "body_text"));
  d.status = as_text(v["status"]) == "issued" ? "issued" : "draft";
  std::string date = field_text(v, "doc_date");
  // A date the calendar has not (2025-02-30) is as unreadable as a
  // malformed one: MySQL's DATE column would refuse it.
  d.doc_date = is_real_date(date) ? date : clock.today();
  d.doc_no = field_text(v, "doc_no");
  d.use_seal = !v["use_seal"].is_boolean() || v["use_seal"].get<bool>();
  d.resident = v["resident_id"];
  if (v["fields"].is_object()) d.fields = v["fields"];
  return d;
}

// The linked resident's id, or null for none; refuses a missing or
// soft-deleted resident.
Json checked_resident(Cursor& cur, const Json& raw) {
  if (!raw.is_number_integer() || raw.get<std::int64_t>() <= 0) return nullptr;
  std::int64_t id = raw.get<std::int64_t>();
  if (!doc_records::live_resident(cur, id)) throw HttpError(400, "关联居民不存在或已删除");
  return id;
}

// The next number of `prefix` in `year`, over every stored number of them.
std::string next_doc_no(Cursor& cur, const std::string& prefix, const std::string& year) {
  return next_number(prefix, year, doc_records::numbers_starting(cur, prefix + "-" + year + "-"));
}

// The store's lock for numbering: issues run one after the other from the
// number's read to the row's commit.
constexpr std::string_view kNumberLock = "village_docs_no";

// Saves `d` as document `did` (a new one when null) and returns its id.
std::int64_t save_row(const Services& s, DocRow d, std::int64_t user_id, const Json& did) {
  std::string fields_json;
  if (!d.fields.empty()) {
    fields_json = stored_json(d.fields);
    if (fields_json.size() > kFieldsJsonBytes) throw HttpError(400, "字段内容过长");
  }
  return with_write_lock(s.db, kNumberLock, [&](Cursor& cur) -> std::int64_t {
    Json resident = checked_resident(cur, d.resident);
    if (d.title.empty()) throw HttpError(400, "请填写标题");
    if (d.body_text.empty()) throw HttpError(400, "请填写正文");
    if (utf8_length(d.title) > 200) throw HttpError(400, too_long("标题", 200));
    if (utf8_length(d.party_name) > 80) throw HttpError(400, too_long("姓名", 80));
    if (utf8_length(d.id_card) > 32) throw HttpError(400, too_long("身份证号", 32));
    if (d.status == "issued" && d.doc_no.empty()) {
      Json tpl = resolve_template(cur, d.template_key);
      std::string prefix = tpl.is_object() ? tpl["prefix"].get<std::string>() : d.kind == "draft" ? "QS" : "WS";
      d.doc_no = next_doc_no(cur, prefix, s.clock.today().substr(0, 4));
    }
    std::string now = s.clock.local_now_text();
    Json fields = fields_json.empty() ? Json() : Json(fields_json);
    Args values = {d.kind, d.template_key, d.title, d.doc_no, d.party_name, d.id_card, d.body_text,
                   fields, d.status, d.doc_date, d.use_seal ? 1 : 0, resident, now};
    if (!did.is_null()) {
      std::int64_t id = did.get<std::int64_t>();
      if (!doc_records::doc_exists(cur, id)) throw HttpError(404, "文书不存在");
      doc_records::update_doc(cur, id, values);
      return id;
    }
    return doc_records::insert_doc(cur, values, user_id, now);
  });
}

// ---- routes: documents ----

// A certificate carries its person's ID number in its own column and again
// in its text and fields. For a caller who gets masked numbers
// (can_see_plain false) each is masked as the column is: the document's own
// number wherever it stands, and any other ID or phone number the text
// holds (mask_numbers_in_text).
class DocNumberMask {
 public:
  DocNumberMask(const std::string& own_id, bool plain) : plain_(plain) {
    if (!plain_ && own_id.size() >= 8) {
      own_ = own_id;
      own_masked_ = mask_id_card(own_id, false);
    }
  }

  std::string text(std::string s) const {
    if (plain_) return s;
    if (!own_.empty())
      for (std::size_t at = s.find(own_); at != std::string::npos; at = s.find(own_, at + own_masked_.size()))
        s.replace(at, own_.size(), own_masked_);
    return mask_numbers_in_text(std::move(s), false);
  }

  // Every string inside `value`, keys left as they are.
  void json(Json& value) const {
    if (plain_) return;
    if (value.is_string()) {
      value = text(value.get<std::string>());
    } else if (value.is_structured()) {
      for (Json& child : value) json(child);
    }
  }

 private:
  bool plain_;
  std::string own_, own_masked_;
};

Json list_docs(Cursor& cur, const std::string& q, const std::string& status, const std::string& kind, bool plain) {
  const std::string by_status = status == "draft" || status == "issued" ? status : "";
  const std::string by_kind = kind == "cert" || kind == "draft" ? kind : "";
  // The ID number is searched only by those who see it plain: which rows a
  // search keeps would tell a masked number digit by digit.
  Args search_args;
  std::string search =
      text_search(q, {"title", "party_name", "doc_no", SearchColumn("id_card").masked()}, plain, search_args);
  Json items = Json::array();
  for (Json& row : doc_records::list_docs(cur, by_status, by_kind, search, search_args, kListCap)) {
    fmt_date(row, "doc_date");
    fmt_stamp(row, "updated_at");
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    items.push_back(std::move(row));
  }
  std::size_t n = items.size();
  return {{"items", std::move(items)}, {"total", n}};
}

Json doc_resident(Cursor& cur, std::int64_t id, bool plain) {
  auto row = doc_records::linked_resident(cur, id);
  if (!row) return nullptr;
  Json r = *row;
  fmt_date(r, "birth_date");
  r["id_card"] = mask_id_card(as_text(r["id_card"]), plain);
  r["phone"] = mask_phone(as_text(r["phone"]), plain);
  return r;
}

Json doc_detail(const Services& s, Cursor& cur, std::int64_t did, bool plain) {
  auto found = doc_records::find_doc(cur, did);
  if (!found) throw HttpError(404, "文书不存在");
  Json d = *found;
  fmt_date(d, "doc_date");
  fmt_stamp(d, "created_at");
  fmt_stamp(d, "updated_at");
  Json fields = Json::parse(as_text(d["fields_json"]), nullptr, false);
  d["fields"] = fields.is_object() ? fields : Json::object();
  const DocNumberMask mask(as_text(d["id_card"]), plain);
  d["id_card"] = mask_id_card(as_text(d["id_card"]), plain);
  for (const char* column : {"body_text", "fields_json"})
    if (d[column].is_string()) d[column] = mask.text(d[column].get<std::string>());
  mask.json(d["fields"]);
  d["village_name"] = get_setting(cur, "village_name", "村（社区）");
  bool use_seal = !d.contains("use_seal") || d["use_seal"].is_null() || as_int(d["use_seal"]) == 1;
  d["use_seal"] = use_seal;
  SealSettings st = seal_settings(cur);
  d["seal"] = use_seal && st.enabled ? seal_payload(s, st) : no_seal();
  std::int64_t rid = d.contains("resident_id") ? as_int(d["resident_id"]) : 0;
  d["resident_id"] = rid > 0 ? Json(rid) : Json();
  d["resident"] = rid > 0 ? doc_resident(cur, rid, plain) : Json();
  d["style"] = doc_records::stored_style(cur, as_text(d["template_key"])).json();
  return d;
}

Reply list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::string q = trim_unicode(req.query_or("q", "")), status = req.query_or("status", ""),
              kind = req.query_or("kind", "");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return list_docs(cur, q, status, kind, plain); });
}

Reply detail_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::int64_t did = req.int_param("did");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return doc_detail(s, cur, did, plain); });
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), DocIn);
  DocRow d = doc_row(v, s.clock);
  std::string title = d.title;
  std::int64_t id = save_row(s, std::move(d), user.id, nullptr);
  return Reply(Json{{"ok", true}, {"id", id}}).log({user.id, "create", "village_docs", id, title});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t did = req.int_param("did");
  Json v = validate(req.json(), DocIn);
  DocRow d = doc_row(v, s.clock);
  std::string title = d.title;
  save_row(s, std::move(d), user.id, did);
  return Reply(Json{{"ok", true}, {"id", did}}).log({user.id, "update", "village_docs", did, title});
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t did = req.int_param("did");
  with_db(s.db, [&](Cursor& cur) {
    if (doc_records::delete_doc(cur, did) == 0) throw HttpError(404, "文书不存在");
  });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "village_docs", did, ""});
}

// The first non-empty value recorded under one of `names`.
std::string first_value(const Json& values, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto it = values.find(n);
    if (it != values.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return *it;
  }
  return "";
}

Reply issue_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), CertIssueIn);
  std::string key = field_text(v, "template_key");
  Json tpl = with_db(s.db, [&](Cursor& cur) { return resolve_template(cur, key); });
  if (!tpl.is_object()) throw HttpError(400, "未知模板");

  const Json& given = v["fields"];
  std::vector<std::pair<std::string, std::string>> recorded;
  Json values = Json::object();
  std::vector<std::string> missing;
  for (const Json& f : tpl["fields"]) {
    if (!f.is_object()) continue;
    std::string fkey = text_cell(f.value("key", Json())), label = text_cell(f.value("label", Json()));
    Json raw = given.contains(fkey) ? given[fkey] : given.contains(label) ? given[label] : Json();
    std::string value = text_cell(raw);
    bool required = !f.contains("required") || !f["required"].is_boolean() || f["required"].get<bool>();
    if (required && value.empty()) missing.push_back(label);
    recorded.emplace_back(label, value);
    recorded.emplace_back(fkey, value);
    values[label] = value;
    values[fkey] = value;
  }
  if (!missing.empty()) {
    std::string text = "请填写：";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? "、" : "") + missing[i];
    throw HttpError(400, text);
  }
  std::string title = text_cell(tpl.value("title", Json()));
  if (title.empty()) title = "证明";
  if (key == "custom") {
    title = first_value(values, {"证明标题"});
    if (title.empty()) title = "自定义证明";
  }
  Json body = {{"kind", "cert"},
               {"template_key", key},
               {"title", title},
               {"party_name", first_value(values, {"姓名", "当事人", "当事人姓名"})},
               {"id_card", first_value(values, {"身份证号", "当事人身份证号"})},
               {"body_text", render_body(tpl.value("body", ""), recorded)},
               {"fields", values},
               {"status", as_text(v["status"]) == "draft" ? "draft" : "issued"},
               {"doc_date", v["doc_date"]},
               {"doc_no", v["doc_no"]},
               {"use_seal", v["use_seal"]},
               {"resident_id", v["resident_id"]}};
  std::int64_t id = save_row(s, doc_row(body, s.clock), user.id, v["id"]);
  return Reply(Json{{"ok", true}, {"id", id}}).log({user.id, "issue", "village_docs", id, title});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  // The fixed paths come before the document-id paths.
  register_template_routes(app, s);
  register_seal_routes(app, s);
  app.post("/api/portal/docs/issue", route_to(issue_route, s));
  app.get("/api/portal/docs", route_to(list_route, s));
  app.post("/api/portal/docs", route_to(create_route, s));
  app.get("/api/portal/docs/{did:int}", route_to(detail_route, s));
  app.put("/api/portal/docs/{did:int}", route_to(update_route, s));
  app.del("/api/portal/docs/{did:int}", route_to(delete_route, s));
}

}  // namespace helin::documents
