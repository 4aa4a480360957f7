// The documents routes over HTTP on both stores: templates and styles,
// numbering, documents, and the office seal.
#include <time.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/platform/folders.h"
#include "common/platform/private_files.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

namespace fs = std::filesystem;

// The eight bytes of the PNG signature, then plain words. It is no picture that could be drawn,
// yet the seal route takes it, so these tests rest on the opening bytes and the file name. The
// length 8 is given by hand for the signature; a change to it must keep the two in step.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "seal picture";

// Reads a fixture as raw bytes from the folder beside the test program, not from the working
// directory. The stream is not checked: a missing file reads as an empty string and shows up later
// as the upload's 空文件 answer.
std::string read_fixture(const std::string& name) {
  std::ifstream in(platform::program_dir() / "fixtures" / "workbooks" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a server whose clock stands in June 2025, so the years in document numbers and
// the default document dates can be written out as constants. The helpers send as the admin unless
// a token is given, and look into the tables and the upload folder directly where an answer alone
// would not prove what was stored.
class Documents : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skip inside the base SetUp returns from that function only, so without this check the
    // clock would be set on a server that may not have been started.
    if (IsSkipped()) return;
    set_year(2025);
  }

  // "Now" becomes 15 June of `year`, noon local time.
  void set_year(int year) {
    // The tm fields count years from 1900 and months from 0, so 2025 is stored as 125 and June as
    // 5. The -1 leaves it to mktime to find out whether daylight saving time applies; noon keeps
    // the calendar date clear of an hour's shift.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    server_->services().clock.set(std::chrono::system_clock::from_time_t(std::mktime(&t)));
  }

  // A complete set of fields for the reside template, written under the field keys, not the
  // Chinese labels. Tests for missing or hidden values start from it and blank, erase or add
  // single entries.
  Json reside_fields(const std::string& name = "张三") {
    return {{"name", name}, {"id_card", "430102199001011234"}, {"address", "一组 8 号"}, {"purpose", "办理入学"}};
  }
  Json issue(const Json& body, int status = 200, const std::string& token = "") {
    return post("/api/portal/docs/issue", body, token.empty() ? admin_ : token, status);
  }
  // Issues a document and reads its number back through the detail route, so the number compared
  // is the stored one. It uses up a number on each call, which the numbering tests count on.
  std::string issue_no(const std::string& key, const Json& fields) {
    Json r = issue({{"template_key", key}, {"fields", fields}});
    return doc(r["id"].get<std::int64_t>())["doc_no"].get<std::string>();
  }
  Json doc(std::int64_t id, const std::string& token = "") {
    return get("/api/portal/docs/" + std::to_string(id), token.empty() ? admin_ : token);
  }
  // Puts an issued document with a chosen number straight into the table, past the numbering code,
  // so a test can set up a history. The table must exist by then: call ensure_tables or another
  // documents route first.
  void store_number(const std::string& no) {
    sql("INSERT INTO village_docs (kind, template_key, title, doc_no, body_text, status, doc_date)"
        " VALUES ('cert', 'reside', '居住证明', %s, 'x', 'issued', '2025-01-01')",
        {no});
  }
  // The request is made for its side effect and the answer is dropped. Tests that write to the
  // documents or settings tables by SQL before any other documents request call this first.
  void ensure_tables() { get("/api/portal/docs/templates", admin_); }

  // A multipart POST with the file part and text parts.
  httplib::Result post_form(const std::string& path, const std::string& bytes, const std::string& filename,
                            const std::vector<std::pair<std::string, std::string>>& texts = {},
                            const std::string& token = "") {
    // The text parts carry an empty file name and content type, so they go out as ordinary form
    // fields beside the one file part.
    httplib::MultipartFormDataItems items = {{"file", bytes, filename, "application/octet-stream"}};
    for (const auto& [k, v] : texts) items.push_back({k, v, "", ""});
    httplib::Headers h = {{"Authorization", "Bearer " + (token.empty() ? admin_ : token)}};
    return server_->client()->Post(path, h, items);
  }
  // Uses EXPECT and not ASSERT because a function that returns a value cannot hold an ASSERT. With
  // no answer from the server it returns null, and a body that is not JSON gives a discarded value
  // instead of an exception.
  Json form(const std::string& path, const std::string& bytes, const std::string& filename, int status,
            const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    auto r = post_form(path, bytes, filename, texts);
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << r->body;
    return Json::parse(r->body, nullptr, false);
  }

  fs::path seal_dir() { return fs::path(server_->services().config.upload_dir) / "docs_seal"; }
  // With the error code overload a folder that does not exist yet lists as empty instead of
  // throwing. The names are sorted because a directory is read in no fixed order.
  std::vector<std::string> seal_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(seal_dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A missing row and a stored empty value both read as an empty string here.
  std::string setting(const std::string& k) {
    auto rows = sql("SELECT v FROM app_settings WHERE k = %s", {k});
    return rows.empty() ? "" : rows[0]["v"].get<std::string>();
  }
  // Makes a new household on each call and puts the resident into it, so two calls give two
  // households numbered H-1. The ID number and phone are the same for every resident made here;
  // the masking test compares against exactly these values. MAX(id) finds the row just written, as
  // nothing else writes in between.
  std::int64_t add_resident(const std::string& name, bool deleted) {
    sql("INSERT INTO households (household_no, head_name, actual_address) VALUES ('H-1', '李大', '二组 3 号')");
    std::int64_t hid = sql("SELECT MAX(id) AS id FROM households")[0]["id"].get<std::int64_t>();
    // The deletion mark is spliced into the statement because it is either the bare word NULL or a
    // quoted time, both fixed text. A resident with deleted_at set still has his row, which lets a
    // test tell a deleted person from an unknown one.
    sql(std::string("INSERT INTO residents (household_id, name, id_card, phone, gender, relation, deleted_at)"
                    " VALUES (%s, %s, '430102199001011234', '13812345678', '女', '户主', ") +
            (deleted ? "'2025-01-01 00:00:00'" : "NULL") + ")",
        {hid, name});
    return sql("SELECT MAX(id) AS id FROM residents")[0]["id"].get<std::int64_t>();
  }
};

// ---- templates ----

TEST_P(Documents, ListsBuiltInsThenCustomNewestFirstToViewers) {
  Json a = post("/api/portal/docs/templates", {{"title", "甲"}, {"field_labels", "姓名"}}, staff_);
  Json b = post("/api/portal/docs/templates", {{"title", "乙"}, {"field_labels", "姓名"}}, staff_);
  post("/api/portal/docs/templates", {{"title", "丙"}, {"field_labels", "姓名"}}, viewer_, 403);
  Json items = get("/api/portal/docs/templates", viewer_)["items"];
  std::vector<std::string> keys;
  for (const Json& t : items) keys.push_back(t["key"]);
  // The whole order is compared, so the refused 丙 would show up here as an extra key. Other tests
  // rely on the same order when they take items[0] for reside and items[5] for the newest custom
  // template.
  EXPECT_EQ(keys, (std::vector<std::string>{"reside", "situation", "unemployed", "kinship", "custom", b["key"], a["key"]}));
  EXPECT_EQ(items[0]["title"], "居住证明");
  EXPECT_EQ(items[0]["prefix"], "JZ");
  EXPECT_EQ(items[0]["body"], "兹证明 {{姓名}}（身份证号：{{身份证号}}）居住在 {{住址}}。\n\n特此证明。\n\n用途：{{用途}}");
  EXPECT_EQ(items[4]["fields"][1], (Json{{"key", "name"}, {"label", "当事人姓名"}, {"type", "text"}, {"required", false}}));
  EXPECT_EQ(items[5]["builtin"], false);
  EXPECT_EQ(items[5]["id"], b["id"]);
  EXPECT_EQ(items[6]["style"], (Json{{"font_size", 16}, {"line_height", 1.9}, {"margin_mm", 18}, {"title_size", 26}}));
}

TEST_P(Documents, FieldsFromLabelsKeysBodiesAndPrefixes) {
  // Saves a template and then looks it up in the list by the key the save returned, so the checks
  // below see what was stored and listed. It returns null if the key is not listed.
  auto fields_of = [&](const Json& body) {
    Json r = post("/api/portal/docs/templates", body, admin_);
    Json items = get("/api/portal/docs/templates", admin_)["items"];
    for (const Json& t : items)
      if (t["key"] == r["key"]) return t;
    return Json();
  };
  auto keys = [](const Json& t) {
    std::vector<std::string> out;
    for (const Json& f : t["fields"]) out.push_back(f["key"]);
    return out;
  };
  EXPECT_EQ(keys(fields_of({{"title", "t"}, {"field_labels", "姓名，身份证号；住址"}})),
            (std::vector<std::string>{"姓名", "身份证号", "住址"}));
  // The enumeration comma 、 does not separate labels as the full-width comma and semicolon above
  // do: the text stays one field, and the mark turns into an underscore in its key.
  EXPECT_EQ(keys(fields_of({{"title", "t"}, {"field_labels", "姓名、身份证号"}})), (std::vector<std::string>{"姓名_身份证号"}));
  Json t = fields_of({{"title", "t"}, {"field_labels", "备注,备注,3号楼,？？,出生 日期,家庭情况"}});
  // Traced label by label: the second 备注 gets _2 to stay unique, 3号楼 gets f_ because it starts
  // with a digit, ？？ leaves no usable character and takes its place in the list as f4, and the
  // blank in 出生 日期 becomes an underscore. These keys are what requests and stored fields are
  // addressed by.
  EXPECT_EQ(keys(t), (std::vector<std::string>{"备注", "备注_2", "f_3号楼", "f4", "出生_日期", "家庭情况"}));
  EXPECT_EQ(t["fields"][5]["type"], "textarea");
  EXPECT_EQ(t["fields"][0]["type"], "text");

  // Of the four entries two survive: the number 7 is no field, and the entry with a key alone has
  // no label. A name stands in for a missing label, the unknown type x falls back to text, and
  // required is true unless stated. As no body is given, one is built with a line for each field.
  Json made = fields_of(Json::parse(
      R"({"title": "t", "fields": [{"label": "姓名"}, {"name": "住址", "type": "x"}, 7, {"key": "k"}]})"));
  EXPECT_EQ(made["body"], "兹证明：\n\n姓名：{{姓名}}\n住址：{{住址}}\n\n特此证明。");
  EXPECT_EQ(made["fields"][1], (Json{{"key", "住址"}, {"label", "住址"}, {"type", "text"}, {"required", true}}));
  EXPECT_EQ(made["fields"].size(), 2u);

  // The prefix loses its hyphen, which the numbers use between prefix, year and serial
  // (JZ-2025-0008). It keeps its case, is cut to eight characters, and becomes ZM when nothing
  // usable is left.
  for (auto [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"zm-01", "zm01"}, {"证明", "ZM"}, {"ABCDEFGHIJKL", "ABCDEFGH"}, {"", "ZM"}})
    EXPECT_EQ(fields_of({{"title", "t"}, {"prefix", given}, {"field_labels", "a"}})["prefix"], stored) << given;

  EXPECT_EQ(post("/api/portal/docs/templates", {{"title", " "}, {"field_labels", "a"}}, admin_, 400)["detail"], "请填写模板名称");
  // A list made of separators alone splits into no labels, which counts as having no fields. The
  // wrong JSON type in the next request is turned away with 422 instead, before such rules apply.
  EXPECT_EQ(post("/api/portal/docs/templates", {{"title", "t"}, {"field_labels", "，；"}}, admin_, 400)["detail"],
            "请至少添加一个字段");
  post("/api/portal/docs/templates", {{"title", "t"}, {"fields", "姓名"}}, admin_, 422);
  EXPECT_EQ(put("/api/portal/docs/templates/999999", {{"title", "t"}, {"field_labels", "a"}}, admin_, 404)["detail"],
            "自制模板不存在");
  EXPECT_EQ(del("/api/portal/docs/templates/999999", admin_, 404)["detail"], "自制模板不存在（内置模板不可删）");
}

TEST_P(Documents, StylesAreClampedStartFromDefaultsAndResetOnFormSave) {
  // Each value lies outside its range and is moved to the nearest bound, not refused: 50 to 36,
  // 0.5 to 1.2, 5 to 10 and 100 to 40.
  Json clamped = put("/api/portal/docs/templates/style/reside",
                     {{"font_size", 50}, {"line_height", 0.5}, {"margin_mm", 5}, {"title_size", 100}}, admin_)["style"];
  EXPECT_EQ(clamped, (Json{{"font_size", 36}, {"line_height", 1.2}, {"margin_mm", 10}, {"title_size", 40}}));
  // The values left out come from the defaults, not from the style saved just before: the margin
  // is 18 again, not the clamped 10. A caller that wants to keep the other three must send them.
  Json partial = put("/api/portal/docs/templates/style/reside", {{"font_size", 20}}, admin_)["style"];
  EXPECT_EQ(partial, (Json{{"font_size", 20}, {"line_height", 1.9}, {"margin_mm", 18}, {"title_size", 26}}));
  EXPECT_EQ(get("/api/portal/docs/templates", viewer_)["items"][0]["style"], partial);
  // The stored text is compared as a whole, so the order of its keys and the way its numbers are
  // written count too.
  EXPECT_EQ(setting("doc_tpl_style_reside"), R"({"font_size":20,"line_height":1.9,"margin_mm":18,"title_size":26})");
  // The key is not checked against the templates: a style for a key no template has is accepted.
  put("/api/portal/docs/templates/style/no-such-template", {{"margin_mm", 30}}, admin_);
  put("/api/portal/docs/templates/style/reside", {{"font_size", "big"}}, admin_, 422);
  put("/api/portal/docs/templates/style/reside", {{"font_size", 20}}, viewer_, 403);

  Json made = post("/api/portal/docs/templates", {{"title", "t"}, {"field_labels", "a"}, {"title_size", 30}}, admin_);
  std::string key = made["key"];
  EXPECT_EQ(setting("doc_tpl_style_" + key), R"({"font_size":16,"line_height":1.9,"margin_mm":18,"title_size":30})");
  // Saving the template form writes the complete style anew. The form carries no title_size this
  // time, so the 30 from its creation goes back to the default 26.
  put("/api/portal/docs/templates/" + std::to_string(made["id"].get<int>()), {{"title", "t2"}, {"field_labels", "a"}}, admin_);
  EXPECT_EQ(setting("doc_tpl_style_" + key), R"({"font_size":16,"line_height":1.9,"margin_mm":18,"title_size":26})");
}

TEST_P(Documents, AFailedStyleWriteAnswers500AndKeepsTheOldStyle) {
  put("/api/portal/docs/templates/style/reside", {{"font_size", 20}}, admin_);
  // With the settings table renamed the write cannot succeed. The name is put back before the
  // ASSERT below, because a failed ASSERT leaves the test at once and the table would stay away.
  sql("ALTER TABLE app_settings RENAME TO app_settings_away");
  auto r = call("PUT", "/api/portal/docs/templates/style/reside", admin_, Json{{"font_size", 30}});
  sql("ALTER TABLE app_settings_away RENAME TO app_settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(get("/api/portal/docs/templates", admin_)["items"][0]["style"]["font_size"], 20);
}

TEST_P(Documents, TemplatesFromLibreOfficeWorkbooks) {
  // No title is sent, so the file name without its extension becomes the title.
  Json body = form("/api/portal/docs/templates/from-excel", read_fixture("template_body.xlsx"), "template_body.xlsx", 200);
  EXPECT_EQ(body["title"], "template_body");
  EXPECT_EQ(body["body"], "兹证明 {{姓名}}\n特此证明。");
  EXPECT_EQ(body["fields"].size(), 3u);
  EXPECT_EQ(body["fields"][2], (Json{{"key", "住址"}, {"label", "住址"}, {"type", "text"}, {"required", true}}));
  EXPECT_EQ(body["key"], "c" + std::to_string(body["id"].get<int>()));

  // Here the title and prefix are sent as form fields and tidied as in a JSON save: the blanks
  // around the title go, and cm-1 becomes cm1. The body is the generated one, with a line for each
  // field.
  Json word = form("/api/portal/docs/templates/from-excel", read_fixture("template_body_word.xlsx"), "b.xlsx", 200,
                   {{"title", " 村证明 "}, {"prefix", "cm-1"}});
  EXPECT_EQ(word["title"], "村证明");
  EXPECT_EQ(word["body"], "兹证明：\n\n姓名：{{姓名}}\n身份证号：{{身份证号}}\n住址：{{住址}}\n\n特此证明。");
  EXPECT_EQ(get("/api/portal/docs/templates", admin_)["items"][5]["prefix"], "cm1");

  EXPECT_EQ(form("/api/portal/docs/templates/from-excel", read_fixture("template_no_labels.xlsx"), "n.xlsx", 400)["detail"],
            "第一行请填写字段名（如：姓名、身份证号、住址）");
  EXPECT_EQ(form("/api/portal/docs/templates/from-excel", "", "e.xlsx", 400)["detail"], "空文件");
  EXPECT_EQ(form("/api/portal/docs/templates/from-excel", "姓名,住址\n", "t.xlsx", 400)["detail"], "无法读取 Excel，请上传 .xlsx");
  // The five built-in templates and the two made above: the three refused uploads stored nothing.
  EXPECT_EQ(get("/api/portal/docs/templates", admin_)["items"].size(), 7u);
}

// A certificate's paragraphs open with blanks (two full-width ones, as
// Chinese text is indented): a template made from a sheet keeps them; the
// blanks after a line go.
TEST_P(Documents, ATemplateFromAWorkbookKeepsTheIndentsOfItsBodyLines) {
  Json made = form("/api/portal/docs/templates/from-excel", read_fixture("template_indents.xlsx"), "t.xlsx", 200);
  const std::string body = "\u3000\u3000兹证明 {{姓名}} 居住在 {{住址}}。\n  特此证明。";
  EXPECT_EQ(made["body"], body);
  const Json items = get("/api/portal/docs/templates", admin_)["items"];
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[5]["body"], body);
}

// ---- numbering ----

TEST_P(Documents, NumbersRunPerPrefixAndYear) {
  ensure_tables();
  // Rows 0001 to 0007 are in place, so the next number is 0008.
  for (int i = 1; i <= 7; ++i) store_number("JZ-2025-000" + std::to_string(i));
  EXPECT_EQ(issue_no("reside", reside_fields()), "JZ-2025-0008");
  set_year(2026);
  EXPECT_EQ(issue_no("reside", reside_fields()), "JZ-2026-0001");
  set_year(2025);
  // Four digits are the least width, not a limit. The highest number has to be found by value:
  // compared as text, JZ-2025-10000 sorts before JZ-2025-9999, and the number after it would be
  // given out twice.
  store_number("JZ-2025-9999");
  EXPECT_EQ(issue_no("reside", reside_fields()), "JZ-2025-10000");
  // A hand-typed number stays as typed and counts.
  Json typed = issue({{"template_key", "reside"}, {"fields", reside_fields()}, {"doc_no", "JZ-2025-20000"}});
  EXPECT_EQ(doc(typed["id"])["doc_no"], "JZ-2025-20000");
  EXPECT_EQ(issue_no("reside", reside_fields()), "JZ-2025-20001");
}

TEST_P(Documents, ComposedDocumentsShareKinshipNumbersAndReissueRenumbers) {
  Json kin = {{"name", "王五"}, {"id_card", "43010219900101123x"}, {"rel_name", "王六"}, {"relation", "父子"}, {"purpose", "继承"}};
  EXPECT_EQ(issue_no("kinship", kin), "QS-2025-0001");
  // The kind is draft while the status is issued; the two are separate. The status decides whether
  // a number is given, and the kind picks the series: this document continues the QS series of the
  // kinship template, while the one without a kind below starts WS.
  Json draft = {{"kind", "draft"}, {"title", "通知"}, {"body_text", "正文"}, {"status", "issued"}};
  std::int64_t id = post("/api/portal/docs", draft, admin_)["id"];
  EXPECT_EQ(doc(id)["doc_no"], "QS-2025-0002");
  EXPECT_EQ(issue_no("kinship", kin), "QS-2025-0003");
  Json cert = {{"title", "证明"}, {"body_text", "正文"}, {"status", "issued"}};
  EXPECT_EQ(doc(post("/api/portal/docs", cert, admin_)["id"])["doc_no"], "WS-2025-0001");

  // Saving an issued document again without sending a number takes a fresh one: it moves from 0002
  // to 0004, as 0003 went out in between. Saving it as a draft then clears the number.
  put("/api/portal/docs/" + std::to_string(id), draft, admin_);
  EXPECT_EQ(doc(id)["doc_no"], "QS-2025-0004");
  draft["status"] = "draft";
  put("/api/portal/docs/" + std::to_string(id), draft, admin_);
  EXPECT_EQ(doc(id)["doc_no"], "");
  EXPECT_EQ(doc(id)["status"], "draft");
}

TEST_P(Documents, NumbersOlderThanTheThirtyNewestCount) {
  ensure_tables();
  // The highest number goes in first and 35 lower ones follow, so the thirty newest rows end at
  // 0035. A search limited to those would answer 0036 instead of 0051.
  store_number("JZ-2025-0050");
  for (int i = 1; i <= 35; ++i) store_number("JZ-2025-00" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(issue_no("reside", reside_fields()), "JZ-2025-0051");
}

TEST_P(Documents, ParallelIssuesGetEveryNumberOnce) {
  ensure_tables();
  constexpr int kClients = 8, kEach = 25;
  std::mutex mu;
  std::vector<std::int64_t> ids;
  std::vector<std::thread> clients;
  // Each thread uses a client of its own and shares just the id list, which the mutex guards. A
  // failed request is skipped inside the thread and noticed after the join, when fewer than 200
  // ids are there.
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      auto client = server_->client();
      httplib::Headers h = {{"Authorization", "Bearer " + admin_}};
      std::string body = Json{{"template_key", "reside"}, {"fields", reside_fields()}}.dump();
      for (int i = 0; i < kEach; ++i) {
        auto r = client->Post("/api/portal/docs/issue", h, body, "application/json");
        if (!r || r->status != 200) continue;
        std::lock_guard<std::mutex> lock(mu);
        ids.push_back(Json::parse(r->body)["id"].get<std::int64_t>());
      }
    });
  for (auto& t : clients) t.join();
  ASSERT_EQ(ids.size(), static_cast<size_t>(kClients * kEach));
  std::set<std::string> numbers;
  for (const Json& row : sql("SELECT doc_no FROM village_docs")) numbers.insert(row["doc_no"].get<std::string>());
  // 200 different numbers that run from 0001 to 0200 leave neither a repeat nor a gap. The set
  // sorts them as text, which matches their order by value because all have four digits.
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(*numbers.begin(), "JZ-2025-0001");
  EXPECT_EQ(*numbers.rbegin(), "JZ-2025-0200");
}

// ---- documents ----

TEST_P(Documents, IssuesFromTemplates) {
  Json r = doc(issue({{"template_key", "reside"}, {"fields", reside_fields()}})["id"]);
  EXPECT_EQ(r["title"], "居住证明");
  // The placeholders in the template are labels such as {{姓名}}, while the request named its fields
  // by key. The value is stored under both names, which the last two checks of this block confirm.
  EXPECT_EQ(r["body_text"], "兹证明 张三（身份证号：430102199001011234）居住在 一组 8 号。\n\n特此证明。\n\n用途：办理入学");
  EXPECT_EQ(r["party_name"], "张三");
  EXPECT_EQ(r["status"], "issued");
  EXPECT_EQ(r["kind"], "cert");
  EXPECT_EQ(r["doc_date"], "2025-06-15");
  EXPECT_EQ(r["fields"]["姓名"], "张三");
  EXPECT_EQ(r["fields"]["name"], "张三");

  // The first two fields are sent under their labels and the rest under their keys; both are
  // accepted in one request. The check character x is stored as a capital in the ID column, and a
  // draft gets no number.
  Json kin = {{"当事人", "王五"}, {"当事人身份证号", "43010219900101123x"}, {"rel_name", "王六"}, {"relation", "父子"},
              {"purpose", "继承"}};
  Json k = doc(issue({{"template_key", "kinship"}, {"fields", kin}, {"status", "draft"}})["id"]);
  EXPECT_EQ(k["party_name"], "王五");
  EXPECT_EQ(k["id_card"], "43010219900101123X");
  EXPECT_EQ(k["status"], "draft");
  EXPECT_EQ(k["doc_no"], "");

  // The custom template has no fixed title or text: both come from its fields, one sent by label
  // and one by key.
  Json c = doc(issue({{"template_key", "custom"}, {"fields", {{"证明标题", "收入证明"}, {"content", "年收入 3 万元"}}}})["id"]);
  EXPECT_EQ(c["title"], "收入证明");
  EXPECT_EQ(c["body_text"], "年收入 3 万元");
  EXPECT_EQ(c["doc_no"], "ZM-2025-0001");

  EXPECT_EQ(issue({{"template_key", "custom"}, {"fields", {{"content", "x"}}}}, 400)["detail"], "请填写：证明标题");
  Json missing = reside_fields();
  // A value of blanks counts as missing just as an erased one does, and the answer names all the
  // missing fields together, by label.
  missing["name"] = " ";
  missing.erase("purpose");
  EXPECT_EQ(issue({{"template_key", "reside"}, {"fields", missing}}, 400)["detail"], "请填写：姓名、用途");
  // An empty value under the key hides the one under the label.
  Json hidden = reside_fields();
  hidden["name"] = "";
  hidden["姓名"] = "李四";
  EXPECT_EQ(issue({{"template_key", "reside"}, {"fields", hidden}}, 400)["detail"], "请填写：姓名");
  EXPECT_EQ(issue({{"template_key", "nope"}}, 400)["detail"], "未知模板");
  issue({{"template_key", "reside"}, {"fields", reside_fields()}}, 403, viewer_);

  Json made = post("/api/portal/docs/templates",
                   {{"title", "务农证明"}, {"prefix", "wn"}, {"field_labels", "姓名,地块"}, {"body", "{{姓名}} 种 {{地块}}"}}, admin_);
  Json own = doc(issue({{"template_key", made["key"]}, {"fields", {{"姓名", "赵七"}, {"地块", "东坡"}}}})["id"]);
  EXPECT_EQ(own["body_text"], "赵七 种 东坡");
  EXPECT_EQ(own["doc_no"], "wn-2025-0001");
  EXPECT_EQ(own["title"], "务农证明");

  // Over an existing document, and over none.
  issue({{"template_key", "reside"}, {"fields", reside_fields("钱八")}, {"id", own["id"]}});
  EXPECT_EQ(doc(own["id"])["party_name"], "钱八");
  EXPECT_EQ(issue({{"template_key", "reside"}, {"fields", reside_fields()}, {"id", 999999}}, 404)["detail"], "文书不存在");
}

TEST_P(Documents, SaveNormalisesAndChecksInOrder) {
  std::int64_t gone = add_resident("已删", true);
  std::int64_t live = add_resident("在册", false);
  Json base = {{"title", "  说明 "}, {"body_text", "第一行\r\n第二行"}, {"id_card", "43010219900101123x"},
               {"doc_date", "2025/01/02"}};
  // The request has two faults, a deleted resident and an empty title. The answer names the
  // resident, which pins the order of the checks: the link is tested before the title.
  Json bad = base;
  bad["resident_id"] = gone;
  bad["title"] = "";
  EXPECT_EQ(post("/api/portal/docs", bad, admin_, 400)["detail"], "关联居民不存在或已删除");
  Json d = doc(post("/api/portal/docs", base, admin_)["id"]);
  EXPECT_EQ(d["title"], "说明");
  EXPECT_EQ(d["body_text"], "第一行\n第二行");
  EXPECT_EQ(d["id_card"], "43010219900101123X");
  // The date was sent with slashes, a form that is not read. It is not refused either: the
  // document gets the server's current date, which the fixture has set to 15 June 2025. An empty
  // date, null and 30 February end the same way below.
  EXPECT_EQ(d["doc_date"], "2025-06-15");
  EXPECT_EQ(d["status"], "draft");
  EXPECT_EQ(d["kind"], "cert");
  EXPECT_EQ(d["template_key"], "blank");
  EXPECT_TRUE(d["resident_id"].is_null());
  EXPECT_TRUE(d["fields_json"].is_null());
  EXPECT_EQ(d["use_seal"], true);
  for (Json date : {Json(""), Json(nullptr), Json("2025-02-30")}) {
    Json b = base;
    b["doc_date"] = date;
    EXPECT_EQ(doc(post("/api/portal/docs", b, admin_)["id"])["doc_date"], "2025-06-15") << date;
  }
  base["doc_date"] = "2024-12-31";
  // A zero, as number or text, and an empty string all mean that no resident is linked; they are
  // stored as null and not looked up.
  for (Json none : {Json(0), Json("0"), Json("")}) {
    Json b = base;
    b["resident_id"] = none;
    EXPECT_TRUE(doc(post("/api/portal/docs", b, admin_)["id"])["resident_id"].is_null()) << none;
  }
  base["resident_id"] = live;
  Json linked = doc(post("/api/portal/docs", base, admin_)["id"]);
  EXPECT_EQ(linked["resident_id"], live);
  EXPECT_EQ(linked["doc_date"], "2024-12-31");
  EXPECT_EQ(linked["resident"]["name"], "在册");
  // The name of the head comes from the household add_resident made, reached through the
  // resident's link.
  EXPECT_EQ(linked["resident"]["head_name"], "李大");

  EXPECT_EQ(post("/api/portal/docs", {{"title", "t"}}, admin_, 400)["detail"], "请填写正文");
  EXPECT_EQ(post("/api/portal/docs", {{"body_text", "b"}}, admin_, 400)["detail"], "请填写标题");
  EXPECT_EQ(put("/api/portal/docs/999999", base, admin_, 404)["detail"], "文书不存在");
  EXPECT_EQ(del("/api/portal/docs/999999", admin_, 404)["detail"], "文书不存在");
  post("/api/portal/docs", base, viewer_, 403);
  post("/api/portal/docs", {{"title", "t"}, {"body_text", "b"}, {"fields", "x"}}, admin_, 422);
  std::int64_t id = linked["id"];
  del("/api/portal/docs/" + std::to_string(id), admin_);
  get("/api/portal/docs/" + std::to_string(id), admin_, 404);
}

TEST_P(Documents, ListFiltersAndCapsAt300) {
  ensure_tables();
  // Builds one INSERT of 305 rows numbered 1000 to 1304 with the parties 张0 to 张304. They share
  // one old update time, so the notice saved next through the route is newer than all of them.
  std::string values;
  for (int i = 0; i < 305; ++i)
    values += std::string(i ? "," : "") + "('cert', 'reside', '居住证明', 'JZ-2025-" + std::to_string(1000 + i) +
              "', '张" + std::to_string(i) + "', '', 'x', 'issued', '2025-01-01', '2025-01-01 00:00:00')";
  sql("INSERT INTO village_docs (kind, template_key, title, doc_no, party_name, id_card, body_text, status, doc_date,"
      " updated_at) VALUES " + values);
  post("/api/portal/docs", {{"kind", "draft"}, {"title", "通知"}, {"body_text", "b"}}, admin_);
  // The status sent is 全部 (all) and the kind is one that does not exist; neither narrows the list.
  // There are 306 documents, so the total of 300 counts the rows returned, not the rows stored.
  Json all = get("/api/portal/docs?status=%E5%85%A8%E9%83%A8&kind=x", viewer_);
  EXPECT_EQ(all["total"], 300);
  EXPECT_EQ(all["items"].size(), 300u);
  EXPECT_EQ(all["items"][0]["title"], "通知");  // the newest first
  EXPECT_EQ(all["items"][1]["doc_no"], "JZ-2025-1304");
  EXPECT_EQ(all["items"][1]["doc_date"], "2025-01-01");
  EXPECT_EQ(all["items"][1]["updated_at"], "2025-01-01 00:00:00");
  EXPECT_EQ(get("/api/portal/docs?kind=draft", viewer_)["total"], 1);
  EXPECT_EQ(get("/api/portal/docs?status=draft", viewer_)["total"], 1);
  EXPECT_EQ(get("/api/portal/docs?q=%E5%BC%A0304", viewer_)["items"][0]["party_name"], "张304");
  // Matches 1000 to 1009. The capped list above ends at 1006, so finding all ten shows that the
  // search runs over the whole table before the cap is applied.
  EXPECT_EQ(get("/api/portal/docs?q=JZ-2025-100", viewer_)["total"], 10);
}

TEST_P(Documents, DetailCarriesTheSealOnlyWhenAskedAndEnabledAndMasksTheResident) {
  std::int64_t rid = add_resident("孙九", false);
  form("/api/portal/docs/seal", kPng, "seal.png", 200);
  Json body = {{"title", "证明"}, {"body_text", "b"}, {"id_card", "430102199001011234"}, {"resident_id", rid}};
  std::int64_t with = post("/api/portal/docs", body, admin_)["id"];
  body["use_seal"] = false;
  std::int64_t without = post("/api/portal/docs", body, admin_)["id"];
  Json d = doc(with);
  EXPECT_EQ(d["seal"]["enabled"], true);
  EXPECT_EQ(d["seal"]["has_seal"], true);
  // The base64 form of the 20 bytes of kPng, so the picture travels inside the detail answer and
  // needs no second request.
  EXPECT_EQ(d["seal"]["data_url"], "data:image/png;base64,iVBORw0KGgpzZWFsIHBpY3R1cmU=");
  EXPECT_FALSE(d["village_name"].get<std::string>().empty());
  EXPECT_EQ(d["style"]["font_size"], 16);
  // The seal object keeps its four keys when no seal is to be shown; the values are blank and the
  // object is not left out.
  EXPECT_EQ(doc(without)["seal"], (Json{{"enabled", false}, {"has_seal", false}, {"data_url", ""}, {"note", ""}}));

  put("/api/portal/docs/seal/settings?enabled=false", nullptr, admin_);
  EXPECT_EQ(doc(with)["seal"], (Json{{"enabled", false}, {"has_seal", false}, {"data_url", ""}, {"note", ""}}));
  // Switching the seal off does not remove it: the upload is still there, and documents merely
  // stop carrying it.
  Json seal = get("/api/portal/docs/seal", viewer_);
  EXPECT_EQ(seal["has_seal"], true);
  EXPECT_EQ(seal["enabled"], false);

  Json seen = doc(with, viewer_);
  EXPECT_EQ(seen["resident"]["id_card"], "4301**********1234");
  EXPECT_EQ(seen["resident"]["phone"], "138****5678");
  EXPECT_EQ(seen["id_card"], "4301**********1234");
  EXPECT_EQ(doc(with)["id_card"], "430102199001011234");
  EXPECT_EQ(doc(with)["resident"]["phone"], "13812345678");
  // A link whose resident is gone is served without the resident.
  sql("DELETE FROM residents WHERE id = %s", {rid});
  EXPECT_TRUE(doc(with)["resident"].is_null());
  EXPECT_EQ(doc(with)["resident_id"], rid);
}

// A certificate's ID number stands in its column, its text and its fields
// (and the stored fields text): a viewer gets each masked as the column is,
// and so does any other ID number written into the text; a viewer's search
// leaves the number out. Writers see everything as stored.
TEST_P(Documents, ViewersGetTheIdNumbersMaskedInTheColumnTextAndFields) {
  Json fields = reside_fields("周十");
  // Two more ID numbers in free text: one of 18 characters with a small x and one of the older
  // 15-digit form. Neither equals the document's own number, so masking cannot work by replacing
  // that one value.
  fields["purpose"] = "监护人 11010519491231002x、旧证 110105491231002 办理";
  std::int64_t id = issue({{"template_key", "reside"}, {"fields", fields}})["id"];
  const std::string own_plain = "430102199001011234", own_masked = "4301**********1234";
  const std::vector<std::string> plain_numbers = {own_plain, "11010519491231002x", "110105491231002"};

  Json seen = doc(id, viewer_);
  EXPECT_EQ(seen["id_card"], own_masked);
  // Four characters stay at each end and stars fill the rest, so the length is kept: ten stars for
  // 18 characters, seven for 15. The small x in the text stays small.
  EXPECT_EQ(seen["body_text"],
            "兹证明 周十（身份证号：" + own_masked + "）居住在 一组 8 号。\n\n特此证明。\n\n用途：监护人 1101**********002x、旧证 "
            "1101*******1002 办理");
  EXPECT_EQ(seen["fields"]["id_card"], own_masked);
  EXPECT_EQ(seen["fields"]["身份证号"], own_masked);
  EXPECT_EQ(seen["fields"]["name"], "周十");
  Json listed = get("/api/portal/docs", viewer_)["items"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id_card"], own_masked);
  // The whole answer is searched as text, so a number left in any field fails the test, even in
  // one the checks above do not name.
  for (const std::string& number : plain_numbers) {
    EXPECT_EQ(seen.dump().find(number), std::string::npos) << number << " in " << seen.dump();
    EXPECT_EQ(listed.dump().find(number), std::string::npos) << number;
  }

  Json written = doc(id);
  EXPECT_EQ(written["id_card"], own_plain);
  EXPECT_EQ(written["fields"]["id_card"], own_plain);
  for (const std::string& number : plain_numbers)
    EXPECT_NE(written["body_text"].get<std::string>().find(number), std::string::npos) << number;
  EXPECT_EQ(get("/api/portal/docs", staff_)["items"][0]["id_card"], own_plain);

  // The search: a part of the number finds the document for writers only;
  // the other columns are searched for viewers as before.
  EXPECT_EQ(get("/api/portal/docs?q=19900101", staff_)["total"], 1);
  EXPECT_EQ(get("/api/portal/docs?q=19900101", viewer_)["total"], 0);
  EXPECT_EQ(get("/api/portal/docs?q=%E5%91%A8%E5%8D%81", viewer_)["total"], 1);  // 周十
}

// ---- the seal ----

TEST_P(Documents, SealUploadNamesChecksAndReplaces) {
  EXPECT_EQ(get("/api/portal/docs/seal", viewer_),
            (Json{{"enabled", true}, {"has_seal", false}, {"data_url", ""}, {"note", ""}}));
  EXPECT_EQ(Json::parse(download("/api/portal/docs/seal/file", viewer_, 404))["detail"], "尚未上传印章");
  // The extension is matched without regard to case. The stored name is made by the server from
  // random hex digits and a small .png, so nothing of the client's file name reaches the disk.
  Json first = form("/api/portal/docs/seal", kPng, "Seal.PNG", 200, {{"enabled", "false"}});
  EXPECT_EQ(first["enabled"], false);
  EXPECT_EQ(first["has_seal"], true);
  std::string name = setting("docs_seal_file");
  EXPECT_TRUE(std::regex_match(name, std::regex("seal_[0-9a-f]{32}\\.png"))) << name;
  EXPECT_EQ(seal_files(), std::vector<std::string>{name});
  // The file can be read and written by its owner alone; the mask leaves out the bits that are not
  // plain permissions.
  EXPECT_EQ(fs::status(seal_dir() / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto r = server_->client()->Get("/api/portal/docs/seal/file", {{"Authorization", "Bearer " + viewer_}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kPng);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");

  // The extension and the content both have to fit: PNG bytes behind a BMP mark are refused, so is
  // text named .png, and so are real PNG bytes named .jpg.
  EXPECT_EQ(form("/api/portal/docs/seal", "BM" + kPng, "seal.bmp", 400)["detail"], "请上传 PNG/JPG 图片");
  EXPECT_EQ(form("/api/portal/docs/seal", "just text", "seal.png", 400)["detail"], "请上传 PNG/JPG 图片");
  EXPECT_EQ(form("/api/portal/docs/seal", kPng, "seal.jpg", 400)["detail"], "请上传 PNG/JPG 图片");
  EXPECT_EQ(form("/api/portal/docs/seal", "", "seal.png", 400)["detail"], "空文件");
  // Exactly 5 MB, 5 * 1024 * 1024 = 5242880 bytes. One byte more is refused here, while the same
  // data without it is accepted as the second seal below.
  std::string cap = kPng + std::string(5242880 - kPng.size(), 'x');
  EXPECT_EQ(form("/api/portal/docs/seal", cap + "x", "seal.png", 400)["detail"], "印章图片不能超过 5MB");
  // Far over the cap the server answers and closes without reading the
  // rest; a client still sending may see only the closed connection.
  auto over = post_form("/api/portal/docs/seal", cap + std::string(1 << 20, 'x'), "seal.png");
  if (over) EXPECT_EQ(Json::parse(over->body)["detail"], "印章图片不能超过 5MB");
  EXPECT_EQ(seal_files(), std::vector<std::string>{name});
  auto refused = post_form("/api/portal/docs/seal", kPng, "seal.png", {}, viewer_);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  Json second = form("/api/portal/docs/seal", cap, "big.png", 200);
  // The first upload switched the seal off. This one sends no enabled field and the seal is on
  // again: an upload does not carry over the earlier switch.
  EXPECT_EQ(second["enabled"], true);
  std::string next = setting("docs_seal_file");
  EXPECT_NE(next, name);
  EXPECT_EQ(seal_files(), std::vector<std::string>{next});  // the old file went
  EXPECT_EQ(download("/api/portal/docs/seal/file", admin_).size(), 5242880u);
}

TEST_P(Documents, ASealNameOutsideItsFormIsNeverReadNorDeleted) {
  ensure_tables();
  // The stored name ../x.png, read from the seal folder, leads to exactly this file. As it exists,
  // the 404 below must come from the check of the name and not from a missing file. The seal
  // folder is made first because a path through a folder that does not exist leads nowhere.
  fs::path outside = fs::path(server_->services().config.upload_dir) / "x.png";
  platform::make_private_dir(seal_dir());
  { std::ofstream(outside, std::ios::binary) << kPng; }
  sql("INSERT INTO app_settings (k, v) VALUES ('docs_seal_file', '../x.png')");
  EXPECT_EQ(Json::parse(download("/api/portal/docs/seal/file", admin_, 404))["detail"], "尚未上传印章");
  EXPECT_EQ(get("/api/portal/docs/seal", admin_)["has_seal"], false);
  // Replacing a seal deletes the file of the old name, which is the second way the stored name
  // could reach outside the folder.
  form("/api/portal/docs/seal", kPng, "seal.png", 200);
  EXPECT_TRUE(fs::exists(outside));
}

TEST_P(Documents, AFailedSettingsWriteKeepsTheOldSealAndNoNewFile) {
  form("/api/portal/docs/seal", kPng, "seal.png", 200);
  std::string name = setting("docs_seal_file");
  // The settings table is away while the picture itself can still be written, so the upload fails
  // halfway. The file list below then shows that the new picture was removed and the old one kept.
  // The table is back before the ASSERT for the reason given in the style test.
  sql("ALTER TABLE app_settings RENAME TO app_settings_away");
  auto r = post_form("/api/portal/docs/seal", kPng, "other.png");
  sql("ALTER TABLE app_settings_away RENAME TO app_settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(setting("docs_seal_file"), name);
  EXPECT_EQ(seal_files(), std::vector<std::string>{name});
}

// The tests above are parameterised by store and would not run without this line, which must stay
// after the fixture's definition.
HELIN_BOTH_STORES(Documents);

}  // namespace
}  // namespace helin::test
