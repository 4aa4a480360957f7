// Backups, restore and clearing over HTTP on both stores: the files, their
// format as another program reads it, the automatic interval, uploads,
// refusals that change nothing, documents from elsewhere (older, foreign
// or hostile), the round trip of every table, and the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "api/register/backup_archive.h"
#include "api/register/backup_document.h"
#include "api/security/services.h"
#include "api/security/tokens.h"
#include "api/store/catalog.h"
#include "api/store/upkeep/residents_birth_day.h"
#include "api/store/schema_upkeep.h"
#include "common/platform/temp_files.h"
#include "common/text.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"
#include "tests/support/backup_support.h"
#include "tests/support/forged_token.h"
#include "tests/support/zip_support.h"

namespace helin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupPassword = "Backup#2024";

std::string local_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

class BackupRoutes : public test::ApiTest {
 protected:
  fs::path dir() const { return config_.backup_dir; }
  fs::path uploads() const { return config_.upload_dir; }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string setting(const std::string& key) {
    auto rows = sql("SELECT v FROM app_settings WHERE k = %s", {key});
    return rows.empty() ? "<absent>" : as_text(rows[0]["v"]);
  }
  void put_setting(const std::string& key, const std::string& value) {
    sql("DELETE FROM app_settings WHERE k = %s", {key});
    sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {key, value});
  }
  Json last_log() {
    auto rows = sql("SELECT action, target_type, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
    return rows.empty() ? Json() : rows[0];
  }
  std::string make_backup() {
    Json r = post("/api/backups", {{"password", kBackupPassword}}, admin_);
    return r.value("name", "");
  }
  // A backup file written by the test into the folder.
  void place(const std::string& name, const std::string& bytes) { platform::replace_file(dir() / name, bytes); }
  // A document of `tables` as a backup file named `name` (sealed unless `plain`).
  void place_document(const std::string& name, const Json& tables, bool plain = false) {
    Json doc = {{"exported_at", "2024-01-02 03:04:05"}, {"tables", tables}};
    place(name, test::backup_file_of(doc.dump(2), plain ? "" : kBackupPassword));
  }
  Json restore(const std::string& name, int status = 200, bool backup_first = true,
               const std::string& password = kBackupPassword) {
    return post("/api/backups/" + name + "/restore",
                {{"confirm_text", "恢复备份"}, {"backup_first", backup_first}, {"password", password}}, admin_, status);
  }
  httplib::Result upload(const std::string& filename, const std::string& content, const std::string& password) {
    httplib::MultipartFormDataItems items = {{"file", content, filename, "application/octet-stream"},
                                             {"password", password, "", ""}};
    return server_->client()->Post("/api/backups/upload", {{"Authorization", "Bearer " + admin_}}, items);
  }
  std::int64_t count(const std::string& table) { return as_int(sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]); }
  std::vector<std::string> usernames() {
    std::vector<std::string> out;
    for (const auto& r : sql("SELECT username FROM users ORDER BY username")) out.push_back(as_text(r["username"]));
    return out;
  }
  std::vector<std::string> catalogue() {
    return with_db(server_->services().db, [](Cursor& cur) { return catalog::list_tables(cur); });
  }
  std::map<std::string, std::vector<Json>> every_table() {
    std::map<std::string, std::vector<Json>> out;
    with_db(server_->services().db, [&](Cursor& cur) {
      for (const auto& t : catalog::list_tables(cur)) out[t] = test::table_rows(cur, t);
    });
    return out;
  }
  void seed_residents() {
    sql("INSERT INTO houses (id, building, address) VALUES (1, %s, %s)", {"1栋", "幸福路1号"});
    sql("INSERT INTO households (id, house_id, household_no, head_name) VALUES (1, 1, %s, %s)", {"H001", "张三"});
    sql("INSERT INTO residents (id, household_id, name, id_card, relation) VALUES (7, 1, %s, %s, %s)",
        {"张三", "430102199001011234", "户主"});
  }
};

TEST_P(BackupRoutes, BackupIsWrittenListedAndDownloaded) {
  Json short_body = post("/api/backups", {{"password", "12345"}}, admin_, 422);
  Json trimmed = post("/api/backups", {{"password", "  abcd  "}}, admin_, 400);
  EXPECT_EQ(trimmed["detail"], "备份密码至少 6 位");
  EXPECT_TRUE(files().empty());

  std::time_t before = std::time(nullptr);
  Json made = post("/api/backups", {{"password", kBackupPassword}}, admin_);
  std::string name = made["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(helin_backup_\d{8}_\d{6}\.ebak)"))) << name;
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(made["encrypted"], true);
  EXPECT_EQ(as_int(made["size"]), static_cast<std::int64_t>(fs::file_size(dir() / name)));
  EXPECT_EQ(files(), std::vector<std::string>{name});  // no temporary file left beside it
  struct stat st {};
  ASSERT_EQ(::stat((dir() / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(setting("last_backup_at"), local_text(before));
  EXPECT_EQ(last_log(), (Json{{"action", "backup"}, {"target_type", "system"}, {"target_id", nullptr}, {"detail", name}}));

  Json list = get("/api/backups", admin_);
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["name"], name);
  EXPECT_EQ(list["items"][0]["size"], made["size"]);
  EXPECT_EQ(list["items"][0]["encrypted"], true);
  EXPECT_TRUE(std::regex_match(list["items"][0]["mtime"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(list["dir"], fs::absolute(dir()).string());

  auto got = server_->client()->Get("/api/backups/" + name, {{"Authorization", "Bearer " + admin_}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, platform::read_file(dir() / name).value());
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_NE(got->get_header_value("Content-Disposition").find(name), std::string::npos);
  place("helin_backup_20200101_000000.zip", test::backup_file_of("{\"tables\": {\"users\": []}}", ""));
  got = server_->client()->Get("/api/backups/helin_backup_20200101_000000.zip", {{"Authorization", "Bearer " + admin_}});
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/zip");
}

TEST_P(BackupRoutes, OnlyAdministrators) {
  std::string name = make_backup();
  Json restore_body = {{"confirm_text", "恢复备份"}, {"password", kBackupPassword}};
  Json clear_body = {{"confirm_text", "清空数据库"}, {"backup_first", false}};
  struct Route {
    std::string method, path;
    Json body;
  } routes[] = {{"GET", "/api/backups", nullptr},
                {"POST", "/api/backups", {{"password", kBackupPassword}}},
                {"POST", "/api/backups/auto", {{"password", kBackupPassword}}},
                {"GET", "/api/backups/" + name, nullptr},
                {"POST", "/api/backups/upload", nullptr},
                {"POST", "/api/backups/" + name + "/restore", restore_body},
                {"POST", "/api/security/clear-database", clear_body}};
  for (const auto& r : routes) {
    EXPECT_EQ(call(r.method, r.path, "", r.body)->status, 401) << r.path;
    EXPECT_EQ(call(r.method, r.path, staff_, r.body)->status, 403) << r.path;
    EXPECT_EQ(call(r.method, r.path, viewer_, r.body)->status, 403) << r.path;
  }
  EXPECT_EQ(files(), std::vector<std::string>{name});
  EXPECT_EQ(count("users"), 3);
}

// A restore or a clear replaces the rows every schema step saw (and a step
// may seed): each step runs again before the reply, since no request runs
// one later.
TEST_P(BackupRoutes, EverySchemaStepRunsAgainBeforeARestoreOrAClearAnswers) {
  std::atomic<int> runs{0};
  SchemaOnce counted([&](Cursor&) { ++runs; });
  SchemaOnce::ensure_all(server_->services().db, database_key(server_->services()));  // as the start does
  ASSERT_EQ(runs, 1);
  restore(make_backup());
  EXPECT_EQ(runs, 2);
  post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}, admin_);
  EXPECT_EQ(runs, 3);
}

TEST_P(BackupRoutes, BackupOpensWithOpenSslAndLibzip) {
  seed_residents();
  SchemaOnce::ensure_all(server_->services().db, database_key(server_->services()));
  std::string name = make_backup();
  std::string archive = test::open_backup_envelope(platform::read_file(dir() / name).value(), kBackupPassword);
  ASSERT_FALSE(archive.empty());
  std::vector<int> methods;
  test::Members members = test::unzip(archive, &methods);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, name.substr(0, name.size() - 5) + ".json");  // member and file share the stamp
  EXPECT_EQ(methods, std::vector<int>{8});                                 // deflate
  const std::string& text = members[0].second;
  EXPECT_EQ(text.rfind("{\n  \"exported_at\": \"", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\"name\": \"张三\""), std::string::npos);  // non-ASCII as itself

  auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["tables"].items()) keys.push_back(k);
  ASSERT_GE(keys.size(), backup::kDumpTables.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 29), backup::kDumpTables);
  // Every table of the register after every module's upkeep is in the set.
  std::set<std::string> in_doc(keys.begin(), keys.end());
  for (const auto& t : catalogue()) {
    EXPECT_TRUE(in_doc.count(t)) << t;
    EXPECT_TRUE(doc["tables"][t].is_array()) << t;
  }
  const auto& resident = doc["tables"]["residents"][0];
  EXPECT_TRUE(resident["id"].is_number_float());
  EXPECT_EQ(resident["id"], 7.0);
  EXPECT_EQ(resident.begin().key(), "id");  // the table's column order
  EXPECT_TRUE(resident["birth_date"].is_null());
  EXPECT_TRUE(doc["tables"]["users"][0]["created_at"].is_string());
  // A table of the set this register lacks is carried as its error.
  std::vector<std::string> present = catalogue();
  for (const auto& t : backup::kDumpTables)
    if (std::find(present.begin(), present.end(), t) == present.end()) {
      EXPECT_TRUE(doc["tables"][t].is_object()) << t;
      EXPECT_EQ(doc["tables"][t].size(), 1u) << t;
      EXPECT_TRUE(doc["tables"][t]["error"].is_string()) << t;
    }
}

TEST_P(BackupRoutes, AutomaticBackupFollowsTheInterval) {
  post("/api/backups/auto", Json::object(), admin_, 422);
  std::time_t now = std::time(nullptr);
  struct Case {
    Json last;      // null: none stored
    Json interval;  // null: none stored
    bool made;
  } cases[] = {
      {nullptr, nullptr, true},
      {local_text(now - 30 * 60), "0", false},
      {local_text(now - 61 * 60), "0", true},
      {local_text(now - 2 * 3600), nullptr, false},
      {local_text(now - 25 * 3600), nullptr, true},
      {local_text(now - 2 * 3600), "abc", false},  // unreadable interval: 24 hours
      {"yesterday", nullptr, true},
      {local_text(now - 3 * 3600), "2", true},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM app_settings WHERE k IN (%s, %s)", {"last_backup_at", "backup_interval_hours"});
    if (!c.last.is_null()) put_setting("last_backup_at", c.last);
    if (!c.interval.is_null()) put_setting("backup_interval_hours", c.interval);
    size_t before = files().size();
    Json r = post("/api/backups/auto", {{"password", kBackupPassword}}, admin_);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["skipped"], !c.made) << c.last << " " << c.interval;
    if (c.made) {
      EXPECT_TRUE(r["name"].is_string());
      EXPECT_NE(setting("last_backup_at"), as_text(c.last));
    } else {
      EXPECT_EQ(r["last_backup_at"], c.last);
      EXPECT_EQ(files().size(), before);
    }
    // The status reads the interval as the backup does.
    EXPECT_EQ(get("/api/security/status", admin_)["backup_interval_hours"],
              c.interval == "0" ? 0 : c.interval == "2" ? 2 : 24);
  }
}

TEST_P(BackupRoutes, ListingShowsTheNewestFifty) {
  fs::create_directories(dir());
  std::time_t base = 1700000000;
  for (int i = 0; i < 60; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "helin_backup_20231114_%06d.%s", i, i % 3 ? "ebak" : "zip");
    place(name, i == 30 ? std::string("HELINBK1") + std::string(60, 'x') : "zip bytes");
    utimbuf t{base + i * 60, base + i * 60};
    ::utime((dir() / name).c_str(), &t);
  }
  for (const char* other : {"notes.txt", "helin_backup_x.tmp", ".helin_backup_y.ebak.Ab12Cd", "backup.ebak"})
    place(other, "x");
  fs::create_directories(dir() / "helin_backup_folder.ebak");
  Json items = get("/api/backups", admin_)["items"];
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items[0]["name"], "helin_backup_20231114_000059.ebak");
  EXPECT_EQ(items[49]["name"], "helin_backup_20231114_000010.ebak");
  EXPECT_EQ(items[0]["mtime"], local_text(base + 59 * 60));
  for (const auto& it : items) {
    std::string n = it["name"];
    bool zip = n.size() > 4 && n.substr(n.size() - 4) == ".zip";
    // A .zip whose bytes begin with the envelope's magic counts as encrypted.
    EXPECT_EQ(it["encrypted"], !zip || n == "helin_backup_20231114_000030.zip") << n;
  }
}

TEST_P(BackupRoutes, DownloadAndRestoreNamesMustBeBareBackupNames) {
  std::string name = make_backup();
  test::TempDir outside;
  fs::copy_file(dir() / name, outside.path() / name);
  fs::create_symlink(outside.path() / name, dir() / "helin_backup_link.ebak");
  fs::create_directories(dir() / "helin_backup_dir.ebak");
  struct Case {
    std::string name;
    int status;
    const char* detail;
  } cases[] = {
      {"helin_backup_..ebak", 400, "非法文件名"},
      {"helin_backup_a%5Cb.ebak", 400, "非法文件名"},
      {"backup_x.ebak", 400, "非法文件名"},
      {"Helin_backup_x.ebak", 400, "非法文件名"},
      {"helin_backup_missing.ebak", 404, "备份不存在"},
      {"helin_backup_link.ebak", 404, "备份不存在"},
      {"helin_backup_dir.ebak", 404, "备份不存在"},
  };
  size_t before = files().size();
  for (const auto& c : cases) {
    Json got = get("/api/backups/" + c.name, admin_, c.status);
    EXPECT_EQ(got["detail"], c.detail) << c.name;
    Json restored = restore(c.name, c.status);
    EXPECT_EQ(restored["detail"], c.detail) << c.name;
  }
  // A slash, however spelled, never reaches a file outside the folder.
  for (const char* path : {"/api/backups/..%2F..%2Fetc%2Fpasswd", "/api/backups/helin_backup_%2F..%2Fx"}) {
    auto r = call("GET", path, admin_);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 400 || r->status == 404) << path << " " << r->status;
  }
  EXPECT_EQ(files().size(), before);  // no safety backup for a refused name
  EXPECT_EQ(count("users"), 3);
}

// A file copied into the folder by hand may hold a blank, "#", "?" or "%":
// its percent-encoded name is decoded once (a "%2F" in the name stays text,
// never a slash), and it downloads and restores like any other.
TEST_P(BackupRoutes, NamesThatNeedEncodingAreDecodedOnce) {
  seed_residents();
  const std::string made = make_backup();
  const std::string bytes = platform::read_file(dir() / made).value();
  const std::vector<std::string> names = {"helin_backup_手工 #1?50%.ebak", "helin_backup_a%2Fb.ebak"};
  for (const auto& name : names) {
    place(name, bytes);
    EXPECT_EQ(download("/api/backups/" + percent_encode(name), admin_), bytes) << name;
  }
  sql("DELETE FROM residents");
  Json restored = post("/api/backups/" + percent_encode(names[0]) + "/restore",
                       {{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", kBackupPassword}}, admin_);
  EXPECT_EQ(restored["restored_from"], names[0]);
  EXPECT_EQ(count("residents"), 1);
}

TEST_P(BackupRoutes, UploadsAreCheckedBeforeTheyAreStored) {
  seed_residents();
  std::string sealed = platform::read_file(dir() / make_backup()).value();
  std::string legacy = test::backup_file_of(
      Json{{"exported_at", "2023-05-06 07:08:09"}, {"tables", {{"users", Json::array()}, {"houses", Json::array()}}}}
          .dump(),
      "");
  size_t before = files().size();
  struct Refusal {
    std::string filename, content, password;
    int status;
    std::string detail;
  } refusals[] = {
      {"backup.txt", sealed, kBackupPassword, 400, "请上传 .ebak 加密备份（或旧版 .zip）"},
      {"backup.ebak", "", kBackupPassword, 400, "文件为空"},
      {"backup.ebak", legacy, kBackupPassword, 400, "不是加密备份文件"},  // a plain ZIP named .ebak
      {"backup.ebak", sealed, "wrong-password", 400, "备份密码错误或文件已损坏"},
      {"backup.ebak", sealed, "abc", 400, "备份密码至少 6 位"},
      {"old.zip", test::zip_archive({{"notes.txt", "{}"}}), "", 400, "备份包内没有 JSON 数据"},
      {"old.zip", test::zip_archive({{"a.json", "{\"exported_at\": \"x\"}"}}), "", 400, "备份格式无效：缺少 tables"},
      {"old.zip", test::zip_archive({{"a.json", "{\"tables\": {}}"}}), "", 400, "备份格式无效：缺少 tables"},
      {"old.zip", test::zip_archive({{"a.json", "{\"tables\": {\"users\": [}"}}), "", 400, "无法读取备份："},
      {"old.zip", "PK not really a zip", "", 400, "无法读取备份："},
  };
  for (const auto& c : refusals) {
    auto r = upload(c.filename, c.content, c.password);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.filename << " " << r->body;
    std::string detail = test::body_of(r)["detail"];
    EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail) << detail;
  }
  EXPECT_EQ(files().size(), before);  // a refused upload leaves no file

  auto r = upload(" Backup.EBAK ", sealed, kBackupPassword);
  ASSERT_EQ(r->status, 200) << r->body;
  Json up = test::body_of(r);
  EXPECT_TRUE(std::regex_match(up["name"].get<std::string>(), std::regex(R"(helin_backup_\d{8}_\d{6}_upload\.ebak)")));
  EXPECT_EQ(up["encrypted"], true);
  EXPECT_EQ(as_int(up["size"]), static_cast<std::int64_t>(sealed.size()));
  EXPECT_GE(as_int(up["table_count"]), 29);
  EXPECT_EQ(platform::read_file(dir() / up["name"].get<std::string>()), sealed);
  EXPECT_EQ(last_log()["action"], "upload");
  EXPECT_EQ(last_log()["detail"], up["name"]);

  r = upload("old.zip", legacy, "");
  Json old = test::body_of(r);
  EXPECT_EQ(old["encrypted"], false);
  EXPECT_EQ(old["exported_at"], "2023-05-06 07:08:09");
  EXPECT_EQ(old["table_count"], 2);
  EXPECT_EQ(old["name"].get<std::string>().substr(old["name"].get<std::string>().size() - 11), "_upload.zip");
  httplib::MultipartFormDataItems no_password = {{"file", legacy, "old.zip", ""}};
  auto missing = server_->client()->Post("/api/backups/upload", {{"Authorization", "Bearer " + admin_}}, no_password);
  EXPECT_EQ(missing->status, 422);
}

// 600 MiB of blanks between two tokens deflate to about 600 KB; the reader
// would hold the run until the next token. The upload's check refuses it at
// the first blank past the cap, and so does a restore of the same file.
TEST_P(BackupRoutes, AZipOfBlanksIsRefusedAsItInflates) {
  static const std::string blanks_zip = [] {
    backup::ZipWriter zip("helin_backup_20240101_000000.json", 1700000000);
    zip.write("{\"exported_at\": \"2024-01-01 00:00:00\", \"tables\": {\"users\": [");
    const std::string mebibyte(1u << 20, ' ');
    for (int i = 0; i < 600; ++i) zip.write(mebibyte);
    zip.write("]}}");
    return zip.finish();
  }();
  ASSERT_LT(blanks_zip.size(), 1u << 20);
  const std::string refused = "无法读取备份：JSON 数据含超过 4096 个连续空白字符";
  size_t before = files().size();
  auto r = upload("blanks.zip", blanks_zip, "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_EQ(test::body_of(r)["detail"], refused);
  EXPECT_EQ(files().size(), before);
  place("helin_backup_20240101_000000.zip", blanks_zip);
  EXPECT_EQ(restore("helin_backup_20240101_000000.zip", 400, false)["detail"], refused);
  EXPECT_EQ(count("users"), 3);
}

// One unterminated string (or number) is held whole by the document reader
// until it ends, and the reader's error quoted it whole: a 32 KB upload had
// answered a 33 MB refusal. Refused once it passes the longest value a
// column takes, the reply a fixed text; a broken document is refused by the
// place it breaks at, never with its bytes (an ID number here) in the reply.
TEST_P(BackupRoutes, ALongValueOrABrokenDocumentIsRefusedWithoutQuotingIt) {
  const std::string head = "{\"exported_at\": \"2024-01-01 00:00:00\", \"tables\": {\"users\": [{\"username\": ";
  auto zipped = [](const std::string& start, char fill, std::size_t n) {
    backup::ZipWriter zip("helin_backup_20240101_000000.json", 1700000000);
    zip.write(start);
    const std::string mebibyte(1u << 20, fill);
    for (std::size_t left = n; left > 0; left -= std::min(left, mebibyte.size()))
      zip.write(std::string_view(mebibyte).substr(0, std::min(left, mebibyte.size())));
    return zip.finish();
  };
  const std::string too_long = "无法读取备份：JSON 数据含长于 1048576 个字符的字符串或数字";
  const std::string broken = "无法读取备份：JSON 数据在第 \\d+ 字节处格式错误";
  struct Case {
    const char* what;
    std::string zip, detail;  // detail: a pattern
  } cases[] = {
      {"a string of 16 MiB of blanks", zipped(head + "\"", ' ', 16u << 20), too_long},
      {"a number of 2 MiB of digits", zipped(head + "1", '7', 2u << 20), too_long},
      {"a string just at the bound, unterminated", zipped(head + "\"", 'x', backup::kMaxValueChars), broken},
      {"a document cut short in a row", test::zip_archive({{"a.json", head + "\"张三 430102198507123456"}}), broken},
  };
  const size_t before = files().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.zip.size(), 2u << 20);
    auto r = upload("old.zip", c.zip, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_LT(r->body.size(), 300u);
    const std::string detail = test::body_of(r).value("detail", "");
    EXPECT_TRUE(std::regex_match(detail, std::regex(c.detail))) << detail;
    place("helin_backup_20240101_000000.zip", c.zip);
    const std::string on_restore = restore("helin_backup_20240101_000000.zip", 400, false).value("detail", "");
    EXPECT_EQ(on_restore, detail);
    fs::remove(dir() / "helin_backup_20240101_000000.zip");
  }
  EXPECT_EQ(files().size(), before);
  EXPECT_EQ(count("users"), 3);
}

// Two backups within one second, a manual one beside an automatic one, or
// uploads of one second, took one name and the later replaced the earlier.
// Every backup that was answered is kept: a name taken gets a suffix.
TEST_P(BackupRoutes, BackupsOfOneSecondEachKeepAFileOfTheirOwn) {
  // The names of the seconds this test runs in are taken already.
  const std::time_t now = std::time(nullptr);
  std::set<std::string> taken;
  for (int i = -1; i < 120; ++i) {
    std::tm tm{};
    const std::time_t t = now + i;
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    for (const char* ending : {".ebak", "_upload.ebak", "_upload.zip"}) {
      const std::string name = std::string("helin_backup_") + stamp + ending;
      place(name, "taken");
      taken.insert(name);
    }
  }
  const std::string legacy = test::backup_file_of(
      Json{{"exported_at", "2023-05-06 07:08:09"}, {"tables", {{"users", Json::array()}}}}.dump(), "");
  std::vector<std::string> made;
  made.push_back(post("/api/backups/auto", {{"password", kBackupPassword}}, admin_)["name"]);
  for (int i = 0; i < 2; ++i) made.push_back(make_backup());
  for (int i = 0; i < 2; ++i) made.push_back(test::body_of(upload("old.zip", legacy, ""))["name"]);
  const std::string sealed = platform::read_file(dir() / made[0]).value();
  made.push_back(test::body_of(upload("again.ebak", sealed, kBackupPassword))["name"]);
  const std::set<std::string> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), made.size());
  for (const std::string& name : made) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(taken.count(name));
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(helin_backup_\d{8}_\d{6}_\d+(_upload)?\.(ebak|zip))")));
    EXPECT_NE(platform::read_file(dir() / name).value_or("taken"), "taken");
  }
  for (const std::string& name : taken) EXPECT_EQ(platform::read_file(dir() / name), "taken") << name;
  EXPECT_EQ(files().size(), taken.size() + made.size());  // nothing else, no temporary file
  // Each of them is listed, opened and restored.
  restore(made[1], 200, false);
  restore(made[2], 200, false);
}

TEST_P(BackupRoutes, RefusedRestoresChangeNothing) {
  seed_residents();
  std::string name = make_backup();
  sql("DELETE FROM residents");
  size_t before = files().size();
  Json wrong = post("/api/backups/" + name + "/restore", {{"confirm_text", "恢复"}, {"password", kBackupPassword}}, admin_, 400);
  EXPECT_EQ(wrong["detail"], "请输入「恢复备份」四字确认");
  post("/api/backups/" + name + "/restore", {{"confirm_text", "恢复备份"}, {"password", "12345"}}, admin_, 422);
  Json bad = restore(name, 400, true, "Wrong#Password");
  EXPECT_EQ(bad["detail"], "备份密码错误或文件已损坏");
  place("helin_backup_20200101_000000.ebak", "HELINBK1 but too short");
  EXPECT_EQ(restore("helin_backup_20200101_000000.ebak", 400)["detail"], "不是加密备份文件");
  place("helin_backup_20200101_000001.zip", test::zip_archive({{"a.json", "{\"tables\": []}"}}));
  EXPECT_EQ(restore("helin_backup_20200101_000001.zip", 400)["detail"], "备份格式无效：缺少 tables");
  EXPECT_EQ(files().size(), before + 2);  // no safety backup was made for any of them
  EXPECT_EQ(count("residents"), 0);
}

TEST_P(BackupRoutes, RestorePutsBackTheBackupAndSaysWhatItDid) {
  seed_residents();
  std::string name = make_backup();
  std::string bytes = platform::read_file(dir() / name).value();
  sql("UPDATE residents SET name = %s", {"改过"});
  sql("INSERT INTO residents (id, name) VALUES (8, %s)", {"新人"});
  sql("INSERT INTO houses (id, address) VALUES (2, %s)", {"新房"});
  Json r = restore(name);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "已从备份恢复，请重新登录");
  EXPECT_EQ(r["restored_from"], name);
  std::string safety = r["safety_backup"];
  // Even within the second of the backup, the safety backup never takes
  // the name of the file being restored.
  EXPECT_NE(safety, name);
  EXPECT_EQ(platform::read_file(dir() / name), bytes);
  EXPECT_TRUE(fs::exists(dir() / safety));
  EXPECT_TRUE(std::regex_match(r["exported_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(r["restored"]["residents"], 1);
  EXPECT_EQ(r["restored"]["houses"], 1);
  EXPECT_EQ(r["restored"]["users"], 3);
  EXPECT_TRUE(r["restored"]["farm_plots"] == -1 || r["restored"]["farm_plots"] == 0);
  std::vector<std::string> wiped = r["wiped"];
  EXPECT_EQ(std::vector<std::string>(wiped.begin(), wiped.begin() + 4),
            (std::vector<std::string>{"users", "houses", "households", "residents"}));
  auto rows = sql("SELECT id, name FROM residents");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], 7);  // an integer again, not 7.0
  EXPECT_EQ(rows[0]["name"], "张三");
  EXPECT_EQ(count("houses"), 1);
  EXPECT_EQ(last_log()["detail"], name + ";safety=" + safety);
  // The caller is the same account: the token goes on.
  get("/api/backups", admin_);

  // The safety backup holds what was there before the restore.
  Json back = restore(safety, 200, false);
  EXPECT_TRUE(back["safety_backup"].is_null());
  EXPECT_EQ(last_log()["detail"], safety + ";safety=-");
  EXPECT_EQ(count("residents"), 2);
  // New rows get ids after the highest restored one.
  Json made = post("/api/houses", {{"address", "后来"}}, admin_);
  EXPECT_EQ(made["id"], 3);
}

TEST_P(BackupRoutes, DocumentsFromElsewhere) {
  seed_residents();
  sql("INSERT INTO village_groups (id, name) VALUES (1, %s)", {"一组"});
  SchemaOnce::ensure_all(server_->services().db, database_key(server_->services()));  // as the restore does first
  auto schema_before = every_table();
  std::map<std::string, size_t> columns_before;
  with_db(server_->services().db, [&](Cursor& cur) {
    for (const auto& t : catalog::list_tables(cur)) columns_before[t] = catalog::table_columns(cur, t).size();
  });
  Json hostile_row = {{"id", 9.0},
                      {"name", "外人"},
                      {"name`) VALUES (1); DROP TABLE houses; --", "x"},
                      {"not_a_column", "dropped"},
                      {"household_id", 1.0}};
  Json tables = {
      {"users", Json::array()},  // no accounts: the caller is put back
      {"residents", {hostile_row}},
      {"households", {{"error", "no such table: households"}}},
      {"village_groups", Json::array({{{"error", "boom"}}})},  // a list that only says what failed
      {"no_such_table", {{{"id", 1.0}}}},
      {"sqlite_master", {{{"type", "table"}, {"name", "evil"}, {"sql", "CREATE TABLE evil (x)"}}}},
      {"sqlite_sequence", {{{"name", "residents"}, {"seq", 1000.0}}}},
      {"`residents`", {{{"id", 10.0}}}},
      {"residents`; DROP TABLE users; --", {{{"id", 11.0}}}},
      {"users\"", {{{"id", 12.0}}}},
      {"information_schema.tables", {{{"id", 13.0}}}},
      {"app_settings", "not a list"},
  };
  // Houses have no entry: a backup older than the table leaves its rows.
  place_document("helin_backup_20240102_030405.zip", tables, /*plain=*/true);
  Json r = restore("helin_backup_20240102_030405.zip", 200, false, "any-password");
  EXPECT_EQ(r["wiped"], (Json{"users", "residents"}));
  Json restored = r["restored"];
  EXPECT_EQ(restored["users"], 0);
  EXPECT_EQ(restored["users_fallback"], 1);
  EXPECT_EQ(restored["residents"], 1);
  EXPECT_EQ(restored["households"], -1);
  EXPECT_EQ(restored["village_groups"], 0);
  EXPECT_EQ(restored["app_settings"], 0);
  for (const char* t : {"no_such_table", "sqlite_master", "sqlite_sequence", "`residents`",
                        "residents`; DROP TABLE users; --", "users\"", "information_schema.tables"})
    EXPECT_EQ(restored[t], 0) << t;
  EXPECT_FALSE(restored.contains("houses"));

  EXPECT_EQ(usernames(), std::vector<std::string>{"admin"});  // only the caller
  get("/api/backups", admin_);  // and the caller's token still works
  auto rows = sql("SELECT id, name, household_id FROM residents");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Json{{"id", 9}, {"name", "外人"}, {"household_id", 1}}));
  EXPECT_EQ(count("households"), 1);
  EXPECT_EQ(count("houses"), 1);
  EXPECT_EQ(count("village_groups"), 1);
  EXPECT_EQ(every_table()["app_settings"], schema_before["app_settings"]);  // its entry was no list
  // No schema changed: the same tables with the same columns.
  std::map<std::string, size_t> columns_after;
  with_db(server_->services().db, [&](Cursor& cur) {
    for (const auto& t : catalog::list_tables(cur)) columns_after[t] = catalog::table_columns(cur, t).size();
  });
  EXPECT_EQ(columns_after, columns_before);
}

TEST_P(BackupRoutes, RestoredAccountsAndSecretTakeOver) {
  std::string hash = sql("SELECT password_hash FROM users WHERE username = 'admin'").at(0)["password_hash"];
  Json tables = {
      {"users",
       {{{"id", static_cast<double>(admin_id_)}, {"username", "other"}, {"password_hash", hash}, {"role", "admin"},
         {"status", 1.0}},
        {{"id", 901.0}, {"username", "clerk"}, {"password_hash", hash}, {"role", "staff"}, {"status", 1.0}}}},
      {"app_settings", {{{"k", "jwt_secret"}, {"v", "  restored-secret-of-the-backup  "}}, {{"k", "village_name"}, {"v", "旧村"}}}},
  };
  place_document("helin_backup_20240102_030406.ebak", tables);
  Json r = restore("helin_backup_20240102_030406.ebak");
  EXPECT_FALSE(r["restored"].contains("users_fallback"));
  EXPECT_EQ(usernames(), (std::vector<std::string>{"clerk", "other"}));
  // The old token is signed with another secret and names another account.
  EXPECT_EQ(get("/api/backups", admin_, 401)["detail"], "登录已失效");
  EXPECT_EQ(server_->services().secret->get(), "restored-secret-of-the-backup");
  std::string fresh = create_token(server_->services(), {{"id", 901}, {"username", "clerk"}, {"role", "staff"}});
  EXPECT_EQ(get("/api/security/status", fresh)["jwt_customized"], true);
  // Same secret, same id, another user name: refused all the same.
  std::string stale = create_token(server_->services(), {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
  EXPECT_EQ(get("/api/backups", stale, 401)["detail"], "登录已失效");
  EXPECT_EQ(get("/api/org", "")["village_name"], "旧村");
}

// A backup's signing secret signs only when it meets the rules an
// administrator's own must meet: a plain ZIP anyone can make may carry the
// public placeholder, and its maker could then sign an administrator's
// token. Otherwise the current secret stays, or a fresh one takes over when
// the current one does not meet them either; the reply says so.
TEST_P(BackupRoutes, ARestoredSecretSignsOnlyWhenItMeetsTheRules) {
  Services& services = server_->services();
  const std::string good = "current-secret-0123456789";
  const std::string kept = "备份中的签名密钥不合要求，已保留当前密钥";
  const std::string renewed = "备份中的签名密钥不合要求，已换用新的随机密钥";
  struct Case {
    const char* name;
    Json restored;  // the backup's jwt_secret; null: no such row
    std::string current;
    std::string secret;  // the secret afterwards; empty: a fresh random one
    std::string note;
    bool customised;  // what the security status says of the settings afterwards
  };
  const Case cases[] = {
      {"its own good secret", "  restored-secret-0123456789 ", good, "restored-secret-0123456789", "", true},
      {"the placeholder", "mossy-swap-this-key-soon-x7q", good, good, kept, true},
      {"the other placeholder", " swift-oak-banner-river-pq8 ", good, good, kept, true},
      {"fifteen characters", "fifteen-chars-x", good, good, kept, true},
      // Nothing to refuse: the current secret signs on, the settings hold none.
      {"blanks", "   ", good, good, "", false},
      {"no secret at all", nullptr, good, good, "", false},
      {"the placeholder, over a short current secret", "mossy-swap-this-key-soon-x7q", "short", "", renewed, true},
      {"no secret, over a short current secret", nullptr, "short", "", renewed, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.secret->set(c.current);
    put_setting("jwt_secret", c.current);
    std::string admin = create_token(services, {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
    Json settings = {{{"k", "village_name"}, {"v", "旧村"}}};
    if (!c.restored.is_null()) settings.push_back({{"k", "jwt_secret"}, {"v", c.restored}});
    const std::string name = "helin_backup_20240102_03040" + std::to_string(n++) + ".zip";
    place_document(name, {{"app_settings", settings}}, /*plain=*/true);
    Json r = post("/api/backups/" + name + "/restore",
                  {{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", kBackupPassword}}, admin);
    EXPECT_EQ(r["secret_note"], c.note);
    const std::string now_signing = services.secret->get();
    if (c.secret.empty()) {
      EXPECT_TRUE(std::regex_match(now_signing, std::regex("[0-9a-f]{64}"))) << now_signing;
    } else {
      EXPECT_EQ(now_signing, c.secret);
    }
    if (!c.note.empty()) EXPECT_EQ(setting("jwt_secret"), now_signing);  // a restart signs with it too
    // What the backup carried signs nothing unless it was adopted.
    if (c.restored.is_string() && !trim_copy(c.restored.get<std::string>()).empty()) {
      const std::string forged = test::forge(
          {{"sub", std::to_string(admin_id_)}, {"username", "admin"}, {"role", "admin"}, {"exp", test::epoch_seconds() + 600}},
          trim_copy(c.restored.get<std::string>()));
      EXPECT_EQ(call("GET", "/api/backups", forged)->status, c.note.empty() ? 200 : 401);
    }
    std::string fresh = create_token(services, {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
    EXPECT_EQ(get("/api/security/status", fresh)["jwt_customized"], c.customised);
  }
}

TEST_P(BackupRoutes, EveryTableComesBackEqualIdsIncluded) {
  SchemaOnce::ensure_all(server_->services().db, database_key(server_->services()));
  with_db(server_->services().db, [&](Cursor& cur) {
    std::int64_t first = 1000;
    for (const auto& t : catalog::list_tables(cur)) test::fill_table(cur, t, 3, first += 100);
  });
  seed_residents();
  auto before = every_table();
  ASSERT_GE(before.size(), 24u);
  Json cleared = post("/api/security/clear-database",
                      {{"confirm_text", "清空数据库"}, {"backup_first", true}, {"password", kBackupPassword}}, admin_);
  std::string backup = cleared["backup_name"];
  EXPECT_EQ(count("residents"), 0);
  Json r = restore(backup, 200, false);
  auto after = every_table();
  for (auto& [table, rows] : before) {
    if (table == "op_logs") continue;  // compared below
    EXPECT_EQ(after[table], rows) << table;
  }
  // The log has what it had, plus the restore's own row.
  auto logs = after["op_logs"];
  ASSERT_EQ(logs.size(), before["op_logs"].size() + 1);
  EXPECT_EQ(std::vector<Json>(logs.begin(), logs.end() - 1), before["op_logs"]);
}

// A generated column (on MySQL the residents' birth-day column of the
// figures' upkeep, on SQLite one made here) is no column of a backup: the
// document never carries it, and a restore never writes it (MySQL refuses
// a value for it), whether the document names it or the register lacks it;
// the column follows the restored rows and comes back with the next upkeep.
TEST_P(BackupRoutes, GeneratedColumnsAreNeitherCarriedNorWritten) {
  const bool my = GetParam() == StoreKind::mysql;
  SchemaOnce::ensure_all(server_->services().db, database_key(server_->services()));
  const std::string day = my ? residents_birth_day::kColumn : "birth_year";
  if (!my) sql("ALTER TABLE residents ADD COLUMN birth_year INTEGER AS (CAST(substr(id_card, 7, 4) AS INTEGER)) VIRTUAL");
  seed_residents();
  const Json want = my ? Json(19900101) : Json(1990);
  auto day_of_7 = [&] { return sql("SELECT " + day + " AS d FROM residents WHERE id = 7").at(0)["d"]; };
  ASSERT_EQ(day_of_7(), want);

  const std::string name = make_backup();
  Json doc = Json::parse(test::backup_document_text((dir() / name).string(), kBackupPassword));
  Json row = doc["tables"]["residents"].at(0);
  EXPECT_EQ(row["id_card"], "430102199001011234");
  EXPECT_FALSE(row.contains(day));

  // A document that names it anyway: the row is restored, the value left out.
  row[day] = 1;
  place_document("helin_backup_20240102_030405.zip", {{"residents", {row}}}, /*plain=*/true);
  EXPECT_EQ(restore("helin_backup_20240102_030405.zip", 200, false, "any-password")["restored"]["residents"], 1);
  EXPECT_EQ(day_of_7(), want);

  // A register without it.
  sql("ALTER TABLE residents DROP COLUMN " + day);
  EXPECT_EQ(restore(name, 200, false)["restored"]["residents"], 1);
  EXPECT_EQ(count("residents"), 1);
  if (!my) return;
  get("/api/stats", admin_);  // its upkeep runs again after the restore
  EXPECT_EQ(day_of_7(), want);
}

TEST_P(BackupRoutes, ClearKeepsTheCallerTheKeptSettingsAndOneLogRow) {
  seed_residents();
  put("/api/org", {{"village_name", "青禾村"}}, admin_);
  put_setting("jwt_secret", "kept-secret-0123456789");
  put_setting("backup_interval_hours", "6");
  server_->services().secret->set("kept-secret-0123456789");
  std::string admin = create_token(server_->services(), {{"id", admin_id_}, {"username", "admin"}, {"role", "admin"}});
  EXPECT_EQ(post("/api/security/clear-database", {{"confirm_text", "清空"}}, admin, 400)["detail"],
            "请输入「清空数据库」四字确认");
  EXPECT_EQ(post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"password", " 12345 "}}, admin, 400)["detail"],
            "勾选备份时，请填写至少 6 位备份密码");
  EXPECT_EQ(count("residents"), 1);
  EXPECT_TRUE(files().empty());

  // Files in the upload folder, its subfolders and links; a file outside.
  test::TempDir outside;
  std::ofstream(outside.file("keep.txt")) << "keep";
  fs::create_directories(uploads() / "resident" / "7");
  std::ofstream(uploads() / "a.jpg") << "a";
  std::ofstream(uploads() / "resident" / "7" / "b.pdf") << "b";
  fs::create_symlink(outside.path() / "keep.txt", uploads() / "link.txt");
  fs::create_directory_symlink(outside.path(), uploads() / "linked-folder");

  Json r = post("/api/security/clear-database", {{"confirm_text", " 清空数据库 "}, {"password", kBackupPassword}}, admin);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["msg"], "数据库已清空（已保留当前管理员账号）");
  std::string backup = r["backup_name"];
  EXPECT_TRUE(fs::exists(dir() / backup));
  EXPECT_EQ(r["kept_user_id"], admin_id_);
  EXPECT_EQ(r["upload_files_removed"], 4);  // two files and two links
  EXPECT_EQ(r["cleared_tables"]["residents"], 1);
  EXPECT_EQ(r["cleared_tables"]["users_other"], 2);
  EXPECT_FALSE(r["cleared_tables"].contains("users"));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(uploads() / "resident" / "7"));  // folders stay
  EXPECT_TRUE(fs::is_empty(uploads() / "resident" / "7"));

  EXPECT_EQ(usernames(), std::vector<std::string>{"admin"});
  EXPECT_EQ(get("/api/org", "")["village_name"], "");
  std::set<std::string> keys;
  for (const auto& row : sql("SELECT k FROM app_settings")) keys.insert(as_text(row["k"]));
  // The kept settings, and the marker of the accounts' upkeep, which ran
  // again before the reply (on the rows left, the caller's alone).
  EXPECT_EQ(keys, (std::set<std::string>{"backup_interval_hours", "jwt_secret", "last_backup_at", "reimburse_clerk_flag_v1"}));
  auto logs = sql("SELECT user_id, action, target_type, target_id, detail FROM op_logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], (Json{{"user_id", admin_id_}, {"action", "clear_database"}, {"target_type", "system"},
                           {"target_id", nullptr}, {"detail", "backup=" + backup}}));
  for (const char* t : {"residents", "households", "houses"}) EXPECT_EQ(count(t), 0) << t;
  get("/api/backups", admin);  // the caller stays signed in

  // Ids start again from 1.
  EXPECT_EQ(post("/api/houses", {{"address", "新"}}, admin)["id"], 1);
  Json again = post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}, admin);
  EXPECT_TRUE(again["backup_name"].is_null());
  EXPECT_EQ(sql("SELECT detail FROM op_logs").at(0)["detail"], "backup=-");
}

TEST_P(BackupRoutes, ClearNeverTouchesTheBackupFolderInsideUploads) {
  // A deployment that put its backups under the upload folder.
  std::string name = make_backup();
  fs::create_directories(uploads());
  fs::rename(dir(), uploads() / "backups");
  fs::create_directory_symlink(uploads() / "backups", dir());
  Json r = post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}, admin_);
  EXPECT_EQ(r["upload_files_removed"], 0);
  EXPECT_TRUE(fs::exists(uploads() / "backups" / name));
}

// A backup carries the seal setting but not the picture: restored on
// another PC, documents would print without the seal and no one would know.
TEST_P(BackupRoutes, ARestoreSaysWhenTheSealPictureStayedBehind) {
  const std::string seal = "seal_0123456789abcdef0123456789abcdef.png";
  EXPECT_EQ(restore(make_backup())["seal_note"], "");  // no seal was ever set

  put_setting("docs_seal_file", seal);
  const std::string name = make_backup();
  fs::create_directories(uploads() / "docs_seal");
  platform::replace_file(uploads() / "docs_seal" / seal, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(restore(name)["seal_note"], "");  // the picture is there
  EXPECT_EQ(get("/api/portal/docs/seal", viewer_)["note"], "");

  fs::remove(uploads() / "docs_seal" / seal);  // the other PC has none
  EXPECT_EQ(restore(name)["seal_note"], "印章图片未随备份恢复，请重新上传");
  Json now = get("/api/portal/docs/seal", viewer_);
  EXPECT_EQ(now["has_seal"], false);
  EXPECT_EQ(now["note"], "印章图片未随备份恢复，请重新上传");
}

// A backup carries the attachments' rows (certificate photos, household and
// house papers), not their files: restored on another PC the list showed
// them and each opened to "文件已丢失", and the restore said nothing.
TEST_P(BackupRoutes, ARestoreSaysHowManyAttachmentFilesStayedBehind) {
  const std::int64_t house = as_int(post("/api/houses", {{"building", "1栋"}, {"address", "村口"}}, staff_)["id"]);
  const std::int64_t hid = as_int(post("/api/households", {{"head_name", "张三"}}, staff_)["id"]);
  const std::int64_t rid = as_int(post("/api/residents", {{"name", "张三"}, {"household_id", hid}}, staff_)["id"]);
  std::vector<std::string> stored;
  for (const auto& [type, id] : {std::pair{"resident", rid}, std::pair{"household", hid}, std::pair{"house", house}}) {
    httplib::MultipartFormDataItems items = {{"file", "\x89PNG\r\n\x1a\n", "证件.png", "image/png"},
                                             {"entity_type", type, "", ""},
                                             {"entity_id", std::to_string(id), "", ""}};
    auto r = server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + staff_}}, items);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json aid = Json::parse(r->body)["id"];
    stored.push_back(as_text(sql("SELECT stored_name FROM attachments WHERE id = %s", {aid})[0]["stored_name"]));
  }
  const std::string name = make_backup();
  Json whole = restore(name);
  EXPECT_EQ(whole["attachments_missing"], 0);
  EXPECT_EQ(whole["attachment_note"], "");

  fs::remove(uploads() / stored[0]);  // the other PC has one of the three
  fs::remove(uploads() / stored[2]);
  Json r = restore(name);
  EXPECT_EQ(r["attachments_missing"], 2);
  EXPECT_EQ(r["attachment_note"], "2 个附件文件（证件照片、户籍和房屋资料等）未随备份恢复，请重新上传");
  EXPECT_EQ(count("attachments"), 3);
}

HELIN_BOTH_STORES(BackupRoutes);

}  // namespace
}  // namespace helin
