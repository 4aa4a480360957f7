// The documents routes under /api/portal/docs.
//
// Templates are the five built-ins (constants, api/register/doc_templates.h)
// and the custom rows of village_doc_templates; each carries a print style
// kept in app_settings under doc_tpl_style_<key>. Documents are rows of
// village_docs; one saved as issued without a number gets the next number
// of its prefix and year. The number is read and the row written in one
// block that holds the store's numbering lock, so concurrent issues (also
// from two servers on one MySQL database) never get the same number.
//
// The seal picture lives in the docs_seal folder of the upload folder; the
// settings name it. A name is used only when it has the form this module
// gives (seal_<32 hex>.<ext>), so a restored setting can never point a read
// or a delete elsewhere.
#include "api/routes/documents.h"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/app_settings.h"
#include "api/register/doc_templates.h"
#include "api/register/seal_image.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "common/platform/private_files.h"
#include "common/workbook.h"

#include <httplib.h>

namespace helin::documents {

namespace fs = std::filesystem;

namespace {

// ---- the tables ----

constexpr const char* kTemplatesMysql =
    "CREATE TABLE IF NOT EXISTS village_doc_templates (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  prefix VARCHAR(16) NOT NULL DEFAULT 'ZM',\n"
    "  body_text MEDIUMTEXT NOT NULL,\n"
    "  fields_json TEXT NOT NULL,\n"
    "  created_by INT UNSIGNED NULL,\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_tpl_title (title)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
constexpr const char* kTemplatesSqlite =
    "CREATE TABLE IF NOT EXISTS village_doc_templates (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  prefix VARCHAR(16) NOT NULL DEFAULT 'ZM',\n"
    "  body_text TEXT NOT NULL,\n"
    "  fields_json TEXT NOT NULL,\n"
    "  created_by INTEGER,\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")";
constexpr const char* kDocsMysql =
    "CREATE TABLE IF NOT EXISTS village_docs (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  kind VARCHAR(16) NOT NULL DEFAULT 'cert',\n"
    "  template_key VARCHAR(40) NOT NULL DEFAULT 'blank',\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  doc_no VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  party_name VARCHAR(80) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  body_text MEDIUMTEXT NOT NULL,\n"
    "  fields_json TEXT NULL,\n"
    "  status VARCHAR(16) NOT NULL DEFAULT 'draft',\n"
    "  doc_date DATE NOT NULL,\n"
    "  use_seal TINYINT(1) NOT NULL DEFAULT 1,\n"
    "  resident_id INT UNSIGNED NULL,\n"
    "  created_by INT UNSIGNED NULL,\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_docs_date (doc_date),\n"
    "  KEY idx_docs_status (status),\n"
    "  KEY idx_docs_no (doc_no),\n"
    "  KEY idx_docs_resident (resident_id)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
constexpr const char* kDocsSqlite =
    "CREATE TABLE IF NOT EXISTS village_docs (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  kind VARCHAR(16) NOT NULL DEFAULT 'cert',\n"
    "  template_key VARCHAR(40) NOT NULL DEFAULT 'blank',\n"
    "  title VARCHAR(200) NOT NULL DEFAULT '',\n"
    "  doc_no VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  party_name VARCHAR(80) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  body_text TEXT NOT NULL,\n"
    "  fields_json TEXT,\n"
    "  status VARCHAR(16) NOT NULL DEFAULT 'draft',\n"
    "  doc_date DATE NOT NULL,\n"
    "  use_seal INTEGER NOT NULL DEFAULT 1,\n"
    "  resident_id INTEGER,\n"
    "  created_by INTEGER,\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")";

struct TablesMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes whichever table is missing and, on an older village_docs, the seal
// flag, the resident link and its index.
void create_document_tables(Cursor& cur) {
  bool mysql = cur.kind() == StoreKind::mysql;
  for (const char* sql : {mysql ? kTemplatesMysql : kTemplatesSqlite, mysql ? kDocsMysql : kDocsSqlite}) {
    try {
      cur.execute(sql);
    } catch (const std::exception&) {
      // Reported below.
    }
  }
  if (!table_exists(cur, "village_doc_templates")) throw TablesMissing("village_doc_templates");
  if (!table_exists(cur, "village_docs")) throw TablesMissing("village_docs");
  add_missing_columns(cur, "village_docs",
                      {{"use_seal", mysql ? "use_seal TINYINT(1) NOT NULL DEFAULT 1" : "use_seal INTEGER NOT NULL DEFAULT 1"},
                       {"resident_id", mysql ? "resident_id INT UNSIGNED NULL" : "resident_id INTEGER"}});
  try {
    if (mysql) {
      auto have = cur.execute("SELECT COUNT(*) AS n FROM information_schema.statistics WHERE table_schema = DATABASE()"
                              " AND table_name = 'village_docs' AND index_name = 'idx_docs_resident'")
                      .fetchone();
      if (!have || as_int((*have)["n"]) == 0) cur.execute("CREATE INDEX idx_docs_resident ON village_docs (resident_id)");
    } else {
      cur.execute("CREATE INDEX IF NOT EXISTS idx_docs_resident ON village_docs (resident_id)");
    }
  } catch (const std::exception&) {
    // Made meanwhile by another request; the index only speeds lookups.
  }
}

}  // namespace

SchemaOnce document_tables{create_document_tables};

namespace {

void ensure_tables(const Services& s) { document_tables.ensure(s.db, database_key(s)); }

// ---- shared helpers ----

constexpr const char* kStylePrefix = "doc_tpl_style_";
constexpr const char* kSealFileKey = "docs_seal_file";
constexpr const char* kSealEnabledKey = "docs_seal_enabled";
constexpr std::size_t kFieldsJsonBytes = 65535;  // a TEXT column
constexpr std::size_t kTemplateUploadBytes = 5u * 1024u * 1024u;
constexpr std::size_t kFormRoom = 16u * 1024u;  // the form's other fields
constexpr std::int64_t kListCap = 300;

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string cell(const Json& rec, const char* field) { return text_cell(rec.contains(field) ? rec[field] : Json()); }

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

Json missing_field(const char* name) {
  return Json::array({{{"loc", {"body", name}}, {"msg", "field required"}, {"type", "value_error.missing"}}});
}

// A text field of a multipart form; `fallback` when absent.
std::string form_text(const Request& req, const char* name, const std::string& fallback) {
  const httplib::MultipartFormData* part = req.file(name);
  return part ? part->content : fallback;
}

std::string too_long(const char* what, std::size_t n) { return std::string(what) + "不能超过 " + std::to_string(n) + " 字"; }

// ---- styles ----

Style load_style(Cursor& cur, const std::string& key) { return style_from_stored(get_setting(cur, kStylePrefix + key)); }

// Every stored style by template key, in one read.
std::map<std::string, Style> load_all_styles(Cursor& cur) {
  std::map<std::string, Style> out;
  const std::string prefix = kStylePrefix;
  for (const Json& row : cur.execute("SELECT k, v FROM app_settings WHERE k LIKE 'doc!_tpl!_style!_%' ESCAPE '!'").fetchall()) {
    std::string k = as_text(row["k"]);
    if (k.rfind(prefix, 0) == 0) out[k.substr(prefix.size())] = style_from_stored(as_text(row["v"]));
  }
  return out;
}

Json save_style(Cursor& cur, const std::string& key, const Json& body) {
  Style st = style_from_body(body["font_size"], body["line_height"], body["margin_mm"], body["title_size"]);
  Json out = st.json();
  set_setting(cur, kStylePrefix + key, dump(out));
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

Json custom_item(const Json& row) {
  std::int64_t id = as_int(row["id"]);
  std::string title = text_cell(row["title"]);
  std::string prefix = as_text(row["prefix"]);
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

constexpr const char* kTemplateColumns = "id, title, prefix, body_text, fields_json";

Json all_templates(Cursor& cur) {
  std::map<std::string, Style> styles = load_all_styles(cur);
  auto style_of = [&](const std::string& key) {
    auto it = styles.find(key);
    return (it == styles.end() ? Style{} : it->second).json();
  };
  Json items = Json::array();
  for (Json t : builtin_templates()) {
    t["style"] = style_of(t["key"].get<std::string>());
    items.push_back(std::move(t));
  }
  for (const Json& row :
       cur.execute(std::string("SELECT ") + kTemplateColumns + " FROM village_doc_templates ORDER BY id DESC").fetchall()) {
    Json t = custom_item(row);
    t["style"] = style_of(t["key"].get<std::string>());
    items.push_back(std::move(t));
  }
  return items;
}

// The template of `key` with its style, or null.
Json resolve_template(Cursor& cur, const std::string& raw_key) {
  std::string key = workbook::trim(raw_key);
  Json item;
  if (const Json* t = builtin_template(key)) {
    item = *t;
  } else if (key.size() >= 2 && key.size() <= 19 && key[0] == 'c' &&
             key.find_first_not_of("0123456789", 1) == std::string::npos) {
    auto row = cur.execute(std::string("SELECT ") + kTemplateColumns + " FROM village_doc_templates WHERE id = %s",
                           {std::stoll(key.substr(1))})
                   .fetchone();
    if (!row) return nullptr;
    item = custom_item(*row);
  } else {
    return nullptr;
  }
  item["style"] = load_style(cur, item["key"].get<std::string>()).json();
  return item;
}

// A template form as stored: title, prefix, body, fields.
struct TemplateForm {
  std::string title, prefix, body, fields_json;
  Json fields;
};

TemplateForm template_form(const Json& v) {
  TemplateForm f;
  f.title = cell(v, "title");
  if (f.title.empty()) throw HttpError(400, "请填写模板名称");
  f.fields = normalize_fields(v["fields"], as_text(v["field_labels"]));
  if (f.fields.empty()) throw HttpError(400, "请至少添加一个字段");
  f.fields_json = dump(f.fields);
  if (f.fields_json.size() > kFieldsJsonBytes) throw HttpError(400, "字段内容过长");
  f.body = cell(v, "body");
  if (f.body.empty()) f.body = default_body(f.fields);
  std::string prefix = cell(v, "prefix");
  f.prefix = sanitize_prefix(prefix.empty() ? "ZM" : prefix);
  return f;
}

std::int64_t insert_template(Cursor& cur, const TemplateForm& f, std::int64_t user_id, const std::string& now) {
  cur.execute("INSERT INTO village_doc_templates (title, prefix, body_text, fields_json, created_by, created_at, updated_at)"
              " VALUES (%s, %s, %s, %s, %s, %s, %s)",
              {f.title, f.prefix, f.body, f.fields_json, user_id, now, now});
  return cur.lastrowid();
}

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
  d.template_key = cell(v, "template_key");
  if (d.template_key.empty()) d.template_key = "blank";
  d.title = cell(v, "title");
  d.party_name = cell(v, "party_name");
  d.id_card = upper_ascii(cell(v, "id_card"));
  d.body_text = line_feeds(cell(v, "body_text"));
  d.status = as_text(v["status"]) == "issued" ? "issued" : "draft";
  std::string date = cell(v, "doc_date");
  // A date the calendar has not (2025-02-30) is as unreadable as a
  // malformed one: MySQL's DATE column would refuse it.
  d.doc_date = is_real_date(date) ? date : clock.today();
  d.doc_no = cell(v, "doc_no");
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
  if (!cur.execute("SELECT id FROM residents WHERE id = %s AND deleted_at IS NULL", {id}).fetchone())
    throw HttpError(400, "关联居民不存在或已删除");
  return id;
}

std::string like_prefix(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  return out + "%";
}

// The next number of `prefix` in `year`, over every stored number of them.
std::string next_doc_no(Cursor& cur, const std::string& prefix, const std::string& year) {
  std::vector<std::string> numbers;
  for (const Json& row : cur.execute("SELECT doc_no FROM village_docs WHERE doc_no LIKE %s ESCAPE '!'",
                                     {like_prefix(prefix + "-" + year + "-")})
                             .fetchall())
    numbers.push_back(as_text(row["doc_no"]));
  return next_number(prefix, year, numbers);
}

// The store's lock for numbering: issues run one after the other from the
// number's read to the row's commit.
constexpr std::string_view kNumberLock = "village_docs_no";

// Saves `d` as document `did` (a new one when null) and returns its id.
std::int64_t save_row(const Services& s, DocRow d, std::int64_t user_id, const Json& did) {
  std::string fields_json;
  if (!d.fields.empty()) {
    fields_json = dump(d.fields);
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
      if (!cur.execute("SELECT id FROM village_docs WHERE id = %s", {id}).fetchone()) throw HttpError(404, "文书不存在");
      values.push_back(id);
      cur.execute("UPDATE village_docs SET kind = %s, template_key = %s, title = %s, doc_no = %s, party_name = %s,"
                  " id_card = %s, body_text = %s, fields_json = %s, status = %s, doc_date = %s, use_seal = %s,"
                  " resident_id = %s, updated_at = %s WHERE id = %s",
                  values);
      return id;
    }
    values.push_back(user_id);
    values.push_back(now);
    cur.execute("INSERT INTO village_docs (kind, template_key, title, doc_no, party_name, id_card, body_text,"
                " fields_json, status, doc_date, use_seal, resident_id, updated_at, created_by, created_at)"
                " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                values);
    return cur.lastrowid();
  });
}

// ---- the seal ----

fs::path seal_dir(const Services& s) { return fs::path(s.config.upload_dir) / "docs_seal"; }

// The current seal file, only when the setting names a seal file of this
// module's form and that file exists (a link is not followed).
std::optional<fs::path> seal_path(const Services& s, const std::string& name) {
  if (!is_seal_file_name(name)) return std::nullopt;
  fs::path p = seal_dir(s) / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  return p;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

struct SealSettings {
  std::string file;
  bool enabled = true;
};

SealSettings seal_settings(Cursor& cur) {
  return {get_setting(cur, kSealFileKey), get_setting(cur, kSealEnabledKey, "1") != "0"};
}

Json seal_payload(const Services& s, const SealSettings& st) {
  std::string data_url;
  if (auto p = seal_path(s, st.file))
    if (auto bytes = read_file(*p)) data_url = "data:" + seal_media_type(st.file) + ";base64," + base64(*bytes);
  return {{"enabled", st.enabled}, {"has_seal", !data_url.empty()}, {"data_url", data_url}};
}

Json no_seal() { return {{"enabled", false}, {"has_seal", false}, {"data_url", ""}}; }

std::string random_hex32() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // as a version-4 UUID
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void write_private_file(const fs::path& p, const std::string& bytes) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(p, ec);
      throw std::runtime_error("seal file not written: " + p.filename().string());
    }
  }
  platform::make_private_file(p);
}

// ---- routes: templates ----

Reply templates_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  return Json{{"items", with_db(s.db, [](Cursor& cur) { return all_templates(cur); })}};
}

Reply create_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  Json v = validate(req.json(), DocTemplateIn);
  TemplateForm f = template_form(v);
  std::int64_t id = with_db(s.db, [&](Cursor& cur) {
    std::int64_t id = insert_template(cur, f, user.id, s.clock.local_now_text());
    save_style(cur, "c" + std::to_string(id), v);
    return id;
  });
  return Reply(Json{{"ok", true}, {"id", id}, {"key", "c" + std::to_string(id)}})
      .log({user.id, "create", "village_doc_templates", id, f.title});
}

Reply change_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t tid = req.int_param("tid");
  Json v = validate(req.json(), DocTemplateIn);
  TemplateForm f = template_form(v);
  with_db(s.db, [&](Cursor& cur) {
    if (!cur.execute("SELECT id FROM village_doc_templates WHERE id = %s", {tid}).fetchone())
      throw HttpError(404, "自制模板不存在");
    cur.execute("UPDATE village_doc_templates SET title = %s, prefix = %s, body_text = %s, fields_json = %s,"
                " updated_at = %s WHERE id = %s",
                {f.title, f.prefix, f.body, f.fields_json, s.clock.local_now_text(), tid});
    save_style(cur, "c" + std::to_string(tid), v);
  });
  return Reply(Json{{"ok", true}, {"id", tid}, {"key", "c" + std::to_string(tid)}})
      .log({user.id, "update", "village_doc_templates", tid, f.title});
}

Reply style_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::string key = workbook::trim(req.param("key"));
  if (key.empty()) throw HttpError(400, "缺少模板代号");
  // A template key is at most 40 characters (village_docs.template_key);
  // the settings key holding the style has room for no more.
  if (utf8_length(key) > 40) throw HttpError(400, "模板代号过长");
  Json v = validate(req.json(), DocTemplateIn);
  Json style = with_db(s.db, [&](Cursor& cur) { return save_style(cur, key, v); });
  return Reply(Json{{"ok", true}, {"key", key}, {"style", style}}).log({user.id, "update", "doc_tpl_style", 0, key});
}

Reply delete_template_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t tid = req.int_param("tid");
  with_db(s.db, [&](Cursor& cur) {
    cur.execute("DELETE FROM village_doc_templates WHERE id = %s", {tid});
    if (cur.rowcount() == 0) throw HttpError(404, "自制模板不存在（内置模板不可删）");
  });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "village_doc_templates", tid, ""});
}

std::string file_stem(const std::string& filename) {
  std::string name = filename;
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return workbook::trim(name);
}

Reply from_excel_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  const httplib::MultipartFormData* file = req.file("file");
  if (!file) throw HttpError(422, missing_field("file"));
  if (file->content.empty()) throw HttpError(400, "空文件");
  if (file->content.size() > kTemplateUploadBytes) throw HttpError(400, "文件过大，上限 5 MB");
  SheetTemplate sheet;
  try {
    sheet = template_from_sheet(file->content);
  } catch (const SheetRefused& e) {
    throw HttpError(400, e.what());
  }
  TemplateForm f;
  f.title = workbook::trim(form_text(req, "title", ""));
  if (f.title.empty()) f.title = file_stem(file->filename);
  if (f.title.empty()) f.title = "自制模板";
  f.title = utf8_prefix(f.title, 200);
  std::string prefix = workbook::trim(form_text(req, "prefix", "ZM"));
  f.prefix = sanitize_prefix(prefix.empty() ? "ZM" : prefix);
  f.fields = sheet.fields;
  f.fields_json = dump(f.fields);
  if (f.fields_json.size() > kFieldsJsonBytes) throw HttpError(400, "字段内容过长");
  f.body = sheet.body;
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return insert_template(cur, f, user.id, s.clock.local_now_text()); });
  Json reply = {{"ok", true}, {"id", id},         {"key", "c" + std::to_string(id)},
                {"title", f.title}, {"fields", f.fields}, {"body", f.body}};
  return Reply(std::move(reply)).log({user.id, "import", "village_doc_templates", id, f.title});
}

// ---- routes: the seal ----

Reply seal_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  SealSettings st = with_db(s.db, [](Cursor& cur) { return seal_settings(cur); });
  return seal_payload(s, st);
}

Reply upload_seal_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  const httplib::MultipartFormData* file = nullptr;
  try {
    file = req.file("file");
  } catch (const HttpError& e) {
    // Refused once the cap has arrived, the rest unread.
    if (e.status == 413) throw HttpError(400, "印章图片不能超过 5MB");
    throw;
  }
  if (!file) throw HttpError(422, missing_field("file"));
  std::string ext = seal_extension(file->filename);
  if (auto refusal = seal_refusal(ext, file->content)) throw HttpError(400, *refusal);
  std::string enabled_text = form_text(req, "enabled", "1");
  std::string enabled = enabled_text == "0" || enabled_text == "false" || enabled_text == "False" ? "0" : "1";

  fs::path dir = seal_dir(s);
  platform::make_private_dir(dir);
  std::string name = "seal_" + random_hex32() + ext;
  fs::path fresh = dir / name;
  write_private_file(fresh, file->content);
  std::string old;
  try {
    old = with_db(s.db, [&](Cursor& cur) {
      std::string previous = get_setting(cur, kSealFileKey);
      set_setting(cur, kSealFileKey, name);
      set_setting(cur, kSealEnabledKey, enabled);
      return previous;
    });
  } catch (...) {
    std::error_code ec;
    fs::remove(fresh, ec);  // the old seal stays the seal
    throw;
  }
  if (old != name)
    if (auto p = seal_path(s, old)) {
      std::error_code ec;
      fs::remove(*p, ec);
    }
  SealSettings st{name, enabled == "1"};
  return Reply(seal_payload(s, st)).log({user.id, "upload", "docs_seal", nullptr, name});
}

Reply seal_settings_route(const Services& s, Request& req) {
  require_write(s, req);
  ensure_tables(s);
  bool enabled = query_flag(req, "enabled", true);
  SealSettings st = with_db(s.db, [&](Cursor& cur) {
    set_setting(cur, kSealEnabledKey, enabled ? "1" : "0");
    return seal_settings(cur);
  });
  return seal_payload(s, st);
}

Reply seal_file_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  std::string name = with_db(s.db, [](Cursor& cur) { return get_setting(cur, kSealFileKey); });
  std::optional<std::string> bytes;
  if (auto p = seal_path(s, name)) bytes = read_file(*p);
  if (!bytes) throw HttpError(404, "尚未上传印章");
  return Reply::bytes(std::move(*bytes), seal_media_type(name));
}

// ---- routes: documents ----

// A certificate carries its person's ID number in its own column and again
// in its text and fields. For a caller who gets masked numbers
// (can_see_plain false) each is masked as the column is: the document's own
// number wherever it stands, and any other run of 15 digits, or of 17
// digits and a check character, that the text holds.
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
    return runs(std::move(s));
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
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  static std::string runs(std::string s) {
    for (std::size_t i = 0; i < s.size();) {
      if (!digit(s[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < s.size() && digit(s[end])) ++end;
      std::size_t length = end - i;
      if (length == 17 && end < s.size() && (s[end] == 'X' || s[end] == 'x')) ++length;
      if (length == 15 || length == 18)
        s.replace(i, length, mask_id_card(s.substr(i, length), false));
      i += length;
    }
    return s;
  }

  bool plain_;
  std::string own_, own_masked_;
};

Json list_docs(Cursor& cur, const std::string& q, const std::string& status, const std::string& kind, bool plain) {
  std::vector<std::string> where;
  Args args;
  if (status == "draft" || status == "issued") {
    where.push_back("status = %s");
    args.push_back(status);
  }
  if (kind == "cert" || kind == "draft") {
    where.push_back("kind = %s");
    args.push_back(kind);
  }
  // The ID number is searched only by those who see it plain: which rows a
  // search keeps would tell a masked number digit by digit.
  std::string search = text_search(q, {"title", "party_name", "doc_no", SearchColumn("id_card").masked()}, plain, args);
  if (!search.empty()) where.push_back(search);
  std::string sql =
      "SELECT id, kind, template_key, title, doc_no, party_name, id_card, status, doc_date, updated_at, resident_id"
      " FROM village_docs";
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  sql += " ORDER BY updated_at DESC, id DESC LIMIT " + std::to_string(kListCap);
  Json items = Json::array();
  for (Json& row : cur.execute(sql, args).fetchall()) {
    fmt_date(row, "doc_date");
    fmt_stamp(row, "updated_at");
    row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
    items.push_back(std::move(row));
  }
  std::size_t n = items.size();
  return {{"items", std::move(items)}, {"total", n}};
}

Json doc_resident(Cursor& cur, std::int64_t id, bool plain) {
  auto row = cur.execute("SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.birth_date, r.relation, r.ethnicity,"
                         " r.education, r.household_id, h.head_name, h.household_no, h.actual_address,"
                         " ho.address AS house_address, g.name AS group_name"
                         " FROM residents r LEFT JOIN households h ON h.id = r.household_id"
                         " LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id"
                         " WHERE r.id = %s",
                         {id})
                 .fetchone();
  if (!row) return nullptr;
  Json r = *row;
  fmt_date(r, "birth_date");
  r["id_card"] = mask_id_card(as_text(r["id_card"]), plain);
  r["phone"] = mask_phone(as_text(r["phone"]), plain);
  return r;
}

Json doc_detail(const Services& s, Cursor& cur, std::int64_t did, bool plain) {
  auto found = cur.execute("SELECT * FROM village_docs WHERE id = %s", {did}).fetchone();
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
  d["style"] = load_style(cur, as_text(d["template_key"])).json();
  return d;
}

Reply list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ensure_tables(s);
  std::string q = workbook::trim(req.query_or("q", "")), status = req.query_or("status", ""),
              kind = req.query_or("kind", "");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return list_docs(cur, q, status, kind, plain); });
}

Reply detail_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ensure_tables(s);
  std::int64_t did = req.int_param("did");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return doc_detail(s, cur, did, plain); });
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  Json v = validate(req.json(), DocIn);
  DocRow d = doc_row(v, s.clock);
  std::string title = d.title;
  std::int64_t id = save_row(s, std::move(d), user.id, nullptr);
  return Reply(Json{{"ok", true}, {"id", id}}).log({user.id, "create", "village_docs", id, title});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t did = req.int_param("did");
  Json v = validate(req.json(), DocIn);
  DocRow d = doc_row(v, s.clock);
  std::string title = d.title;
  save_row(s, std::move(d), user.id, did);
  return Reply(Json{{"ok", true}, {"id", did}}).log({user.id, "update", "village_docs", did, title});
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t did = req.int_param("did");
  with_db(s.db, [&](Cursor& cur) {
    cur.execute("DELETE FROM village_docs WHERE id = %s", {did});
    if (cur.rowcount() == 0) throw HttpError(404, "文书不存在");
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
  ensure_tables(s);
  Json v = validate(req.json(), CertIssueIn);
  std::string key = cell(v, "template_key");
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
  app.get("/api/portal/docs/templates", route_to(templates_route, s));
  app.post("/api/portal/docs/templates", route_to(create_template_route, s));
  app.post("/api/portal/docs/templates/from-excel", route_to(from_excel_route, s), kTemplateUploadBytes + kFormRoom);
  app.put("/api/portal/docs/templates/style/{key}", route_to(style_route, s));
  app.put("/api/portal/docs/templates/{tid:int}", route_to(change_template_route, s));
  app.del("/api/portal/docs/templates/{tid:int}", route_to(delete_template_route, s));
  app.get("/api/portal/docs/seal", route_to(seal_route, s));
  app.post("/api/portal/docs/seal", route_to(upload_seal_route, s), kMaxSealBytes + kFormRoom);
  app.put("/api/portal/docs/seal/settings", route_to(seal_settings_route, s));
  app.get("/api/portal/docs/seal/file", route_to(seal_file_route, s));
  app.post("/api/portal/docs/issue", route_to(issue_route, s));
  app.get("/api/portal/docs", route_to(list_route, s));
  app.post("/api/portal/docs", route_to(create_route, s));
  app.get("/api/portal/docs/{did:int}", route_to(detail_route, s));
  app.put("/api/portal/docs/{did:int}", route_to(update_route, s));
  app.del("/api/portal/docs/{did:int}", route_to(delete_route, s));
}

}  // namespace helin::documents
