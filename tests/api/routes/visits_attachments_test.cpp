// Visits, attachments and the buildings tree over HTTP on both stores.
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/platform/temp_files.h"
#include "tests/support/api_fixture.h"
#include "tests/support/peak_memory.h"

namespace helin::test {
namespace {

namespace fs = std::filesystem;

// Runs three areas through the HTTP server: visit records, uploaded attachments, and the tree of
// buildings, units and rooms. The fixture seeds the records that attachments hang on, inserts
// further households, residents and houses by SQL, and offers raw and checked ways to upload and
// fetch. Most cases act through a route and then look behind it, at the table row, the operation
// log or the upload folder, because a correct reply alone would not show a leftover file or a
// wrong column. Attachment cases rely on a row and its file on disk being created and removed
// together.
constexpr std::size_t kCap = 20971520;

class VisitsAttachments : public ApiTest {
 protected:
  // The records the attachment cases attach files to: households 1 and 7,
  // residents 1 and 7 (an attachment's record must be there).
  void SetUp() override {
    // The base must run first, since it provides the store that sql() writes to. A skip raised
    // there returns from the base function alone, so IsSkipped() has to be asked before the
    // inserts.
    ApiTest::SetUp();
    if (IsSkipped()) return;
    // Id 1 is the default target of upload_file; id 7 serves the list case, which needs a
    // household and a resident sharing one id.
    for (int id : {1, 7}) {
      sql("INSERT INTO households (id, household_no, head_name) VALUES (%s, %s, %s)",
          {id, "A-" + std::to_string(id), "附件户"});
      sql("INSERT INTO residents (id, name) VALUES (%s, %s)", {id, "附件人"});
    }
  }
  std::int64_t household(const std::string& head, const Json& house_id = nullptr, bool recycled = false) {
    // The deletion time is spliced in as one of two fixed literals; the caller's values are bound
    // as parameters. The head's name is reused in the number, so 钱七 gets H-钱七.
    sql(std::string("INSERT INTO households (household_no, head_name, house_id, deleted_at) VALUES (%s, %s, %s, ") +
            (recycled ? "'2025-01-01 00:00:00'" : "NULL") + ")",
        {"H-" + head, head, house_id});
    return last_id("households");
  }
  std::int64_t resident(const std::string& name, const Json& household_id) {
    sql("INSERT INTO residents (household_id, name, relation) VALUES (%s, %s, '户主')", {household_id, name});
    return last_id("residents");
  }
  std::int64_t house(const Json& building, const Json& unit, const Json& room) {
    // The address is NULL on purpose: the tree has to answer it as empty text.
    sql("INSERT INTO houses (building, unit, room_no, address) VALUES (%s, %s, %s, NULL)", {building, unit, room});
    return last_id("houses");
  }
  std::int64_t last_id(const std::string& table) {
    // Finds the new row as the highest id, so it has to be called right after the insert, before
    // another row goes into that table.
    return sql("SELECT MAX(id) AS id FROM " + table)[0]["id"].get<std::int64_t>();
  }
  Json visit_row(std::int64_t id) { return sql("SELECT * FROM visit_records WHERE id = %s", {id})[0]; }

  // A multipart upload: the file part (named `filename`, of `type`) and the form's text parts.
  httplib::Result post_upload(const std::string& bytes, const std::string& filename, const std::string& type,
                              const std::vector<std::pair<std::string, std::string>>& texts,
                              const std::string& token) {
    // Gives back the raw result, which is empty when no reply came; callers test it before reading
    // the status or body.
    httplib::MultipartFormDataItems items = {{"file", bytes, filename, type}};
    // With an empty filename and type, a part goes out as a plain form field rather than a file.
    for (const auto& [k, v] : texts) items.push_back({k, v, "", ""});
    return server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + token}}, items);
  }
  Json upload_file(const std::string& bytes, const std::string& filename, int status = 200,
                   const std::string& type = "application/octet-stream",
                   std::vector<std::pair<std::string, std::string>> texts = {}) {
    // No texts means household 1. A case that wants a field missing must therefore pass at least
    // one other field.
    if (texts.empty()) texts = {{"entity_type", "household"}, {"entity_id", "1"}};
    auto r = post_upload(bytes, filename, type, texts, staff_);
    if (!r) {
      ADD_FAILURE() << "no reply for " << filename;
      return nullptr;
    }
    // A wrong status is recorded without stopping the case, and the body is cut to 300 bytes to
    // keep the message readable.
    EXPECT_EQ(r->status, status) << filename << ": " << r->body.substr(0, 300);
    // Parsing with exceptions off turns a body that is not JSON into a discarded value instead of
    // throwing.
    return Json::parse(r->body, nullptr, false);
  }
  fs::path uploads() const { return server_->services().config.upload_dir; }
  std::vector<std::string> upload_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code form, a folder that does not exist yet gives an empty list rather than
    // an exception.
    for (const auto& e : fs::directory_iterator(uploads(), ec))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }
  std::string stored_name(std::int64_t aid) {
    // The name on disk is generated by the server and differs from the uploaded file_name, so it
    // has to come from the row.
    return sql("SELECT stored_name FROM attachments WHERE id = %s", {aid})[0]["stored_name"].get<std::string>();
  }
  httplib::Result fetch(const std::string& path) {
    // Reads as the viewer, so the cases also show that reading an attachment needs no staff
    // rights.
    return server_->client()->Get(path, {{"Authorization", "Bearer " + viewer_}});
  }
};

// ---- visits ----

TEST_P(VisitsAttachments, AVisitOfOnlyAResidentTakesHisHouseholdAndNeedsOneOfTheTwo) {
  std::int64_t hid = household("王五");
  std::int64_t member = resident("王小五", hid);
  std::int64_t alone = resident("独居", nullptr);
  // Sends the resident alone; the household in the stored row must come from the resident's own
  // record.
  Json a = post("/api/visits", {{"resident_id", member}, {"visit_date", "2025-03-01"}, {"reason", "走访"}}, staff_);
  EXPECT_EQ(visit_row(a["id"])["household_id"], hid);
  // A household_id of 0 counts as none given, and this resident has no household to take over, so
  // the column ends up NULL.
  Json b = post("/api/visits", {{"resident_id", alone}, {"household_id", 0}, {"visit_date", "2025-03-02"}}, staff_);
  EXPECT_TRUE(visit_row(b["id"])["household_id"].is_null());
  // A resident who is not there is refused, naming the field.
  EXPECT_EQ(post("/api/visits", {{"resident_id", 99999}, {"visit_date", "2025-03-02"}}, staff_, 422)["detail"][0]["loc"],
            Json({"body", "resident_id"}));

  // Zero, absent and null all mean "not chosen", so the three bodies get the same 400.
  for (const Json& ids : {Json{{"household_id", 0}, {"resident_id", 0}}, Json::object(),
                          Json{{"household_id", nullptr}, {"resident_id", nullptr}}}) {
    Json body = ids;
    body["visit_date"] = "2025-03-03";
    EXPECT_EQ(post("/api/visits", body, staff_, 400)["detail"], "请选择户籍户或居民") << ids.dump();
  }
  post("/api/visits", {{"household_id", hid}}, staff_, 422);                              // no date
  post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-02-30"}}, staff_, 422);  // no such day
  post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-03-01"}}, viewer_, 403);
  post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-03-01"}}, "", 401);

  // Two rows for the two accepted visits: none of the refused posts was logged.
  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs WHERE target_type = 'visit' ORDER BY id");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["detail"], "走访");
  EXPECT_EQ(log[1]["detail"], "巡查");  // no reason: the visit type, whose default this is
  EXPECT_EQ(as_int(log[0]["target_id"]), a["id"].get<std::int64_t>());
}

TEST_P(VisitsAttachments, TheStaffNameFallsBackToTheCallersNamesAndARewriteKeepsItAsSent) {
  std::int64_t hid = household("赵六");
  // Sets up both fallbacks: staff has an empty display name and is recorded as "staff", admin has
  // one and is recorded by it. A staff_name in the request goes before either.
  sql("UPDATE users SET display_name = '' WHERE id = %s", {staff_id_});
  sql("UPDATE users SET display_name = '管理员甲' WHERE id = %s", {admin_id_});
  Json by_staff = post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-04-01"}}, staff_);
  Json by_admin = post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-04-01"}}, admin_);
  Json named = post("/api/visits", {{"household_id", hid}, {"visit_date", "2025-04-01"}, {"staff_name", "李四"}}, admin_);
  EXPECT_EQ(visit_row(by_staff["id"])["staff_name"], "staff");
  EXPECT_EQ(visit_row(by_admin["id"])["staff_name"], "管理员甲");
  EXPECT_EQ(visit_row(named["id"])["staff_name"], "李四");

  std::int64_t vid = named["id"];
  std::int64_t member = resident("赵小六", hid);
  // The rewrite leaves out household_id, staff_name and visit_type. The stored values are not kept
  // for them: the household becomes null, the name empty and the type returns to its default. It
  // is sent by staff though admin recorded the visit, so that the user_id check can tell the two
  // apart.
  put("/api/visits/" + std::to_string(vid),
      {{"resident_id", member}, {"visit_date", "2025-04-02"}, {"result", "已解决"}, {"next_follow_date", "2025-05-01"}},
      staff_);
  Json row = visit_row(vid);
  EXPECT_TRUE(row["household_id"].is_null());  // not derived on a rewrite
  EXPECT_EQ(row["staff_name"], "");            // an empty staff name stays empty
  EXPECT_EQ(row["visit_type"], "巡查");
  EXPECT_EQ(as_int(row["user_id"]), admin_id_);  // the recording user stays
  EXPECT_EQ(put("/api/visits/999999", {{"visit_date", "2025-04-02"}}, staff_, 404)["detail"], "走访记录不存在");
  put("/api/visits/" + std::to_string(vid), {{"visit_date", "2025-04-02"}}, viewer_, 403);

  del("/api/visits/" + std::to_string(vid), viewer_, 403);
  // The first delete succeeds and the repeat answers 404, as for a visit that never existed.
  del("/api/visits/" + std::to_string(vid), staff_);
  EXPECT_EQ(del("/api/visits/" + std::to_string(vid), staff_, 404)["detail"], "走访记录不存在");
}

TEST_P(VisitsAttachments, TheVisitListJoinsNamesSearchesAndFiltersNewestFirst) {
  std::int64_t h1 = household("钱七"), h2 = household("孙八");
  std::int64_t r2 = resident("孙小八", h2);
  sql("UPDATE users SET display_name = '办事员' WHERE id = %s", {staff_id_});
  // Posted in the order older, newer, same_day. The last two share a date, so their order in the
  // list shows the tie-break by id.
  Json older = post("/api/visits", {{"household_id", h1}, {"visit_date", "2025-01-05"}, {"reason", "漏水"}}, staff_);
  Json newer = post("/api/visits", {{"resident_id", r2}, {"visit_date", "2025-02-05"}, {"result", "已调解"},
                                    {"next_follow_date", "2025-03-01"}}, staff_);
  Json same_day = post("/api/visits", {{"household_id", h1}, {"visit_date", "2025-02-05"}}, staff_);
  const std::int64_t gone = household("已迁");
  post("/api/visits", {{"household_id", gone}, {"visit_date", "2024-12-01"}, {"staff_name", "50%_办"}}, staff_);
  // Removes the household underneath its visit. The visit must stay in the list with a null
  // head_name, so the names may not be joined in a way that drops rows without a match.
  sql("DELETE FROM households WHERE id = %s", {gone});

  Json all = get("/api/visits", viewer_);
  ASSERT_EQ(all["total"], 4);
  EXPECT_EQ(all["items"][0]["id"], same_day["id"]);  // same date: the higher id first
  EXPECT_EQ(all["items"][1]["id"], newer["id"]);
  EXPECT_EQ(all["items"][2]["id"], older["id"]);
  // This visit was posted with a resident only, so the head and household number shown come from
  // the household derived when it was saved.
  const Json& n = all["items"][1];
  EXPECT_EQ(n["head_name"], "孙八");
  EXPECT_EQ(n["household_no"], "H-孙八");
  EXPECT_EQ(n["resident_name"], "孙小八");
  EXPECT_EQ(n["operator_name"], "办事员");
  EXPECT_EQ(n["visit_date"], "2025-02-05");
  EXPECT_EQ(n["next_follow_date"], "2025-03-01");
  EXPECT_TRUE(all["items"][3]["head_name"].is_null());  // a household removed since

  struct Case {
    std::string query;
    std::vector<Json> ids;
  };
  // The ids are compared as a list, so order is checked along with membership. A household_id of 0
  // next to resident_id does not filter, and page 2 of size 3 holds the last of the four visits.
  for (const Case& c : std::vector<Case>{
           {"q=%E9%92%B1%E4%B8%83", {same_day["id"], older["id"]}},            // 钱七: the head's name
           {"q=%E5%AD%99%E5%B0%8F%E5%85%AB", {newer["id"]}},                   // 孙小八: the resident's name
           {"q=%E6%BC%8F%E6%B0%B4", {older["id"]}},                            // 漏水: the reason
           {"q=%E5%B7%B2%E8%B0%83", {newer["id"]}},                            // 已调: the result
           {"q=50%25_", {all["items"][3]["id"]}},                              // % and _ literally
           {"household_id=" + std::to_string(h1), {same_day["id"], older["id"]}},
           {"resident_id=" + std::to_string(r2) + "&household_id=0", {newer["id"]}},
           {"page=2&page_size=3", {all["items"][3]["id"]}},
       }) {
    Json items = get("/api/visits?" + c.query, viewer_)["items"];
    std::vector<Json> ids;
    for (const Json& it : items) ids.push_back(it["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  get("/api/visits?page_size=201", viewer_, 422);
  get("/api/visits", "", 401);
}

// ---- attachments ----

TEST_P(VisitsAttachments, UploadsAreCappedAtTwentyMebibytesAndRefuseWhatTheyCannotStore) {
  EXPECT_EQ(upload_file("", "empty.png", 400)["detail"], "空文件");
  // The cap is 20 * 1024 * 1024 = 20971520 bytes. A file of exactly that size is taken and one
  // byte more is refused, which pins the limit as inclusive.
  Json exact = upload_file(std::string(kCap, 'x'), "exact.bin");
  EXPECT_EQ(exact["file_name"], "exact.bin");
  EXPECT_EQ(upload_file(std::string(kCap + 1, 'x'), "over.bin", 400)["detail"], "文件不能超过 20MB");
  EXPECT_EQ(as_int(sql("SELECT file_size FROM attachments")[0]["file_size"]), static_cast<std::int64_t>(kCap));
  EXPECT_EQ(fs::file_size(uploads() / stored_name(exact["id"])), kCap);

  // An entity type outside the accepted ones gets 400 with a message, while a missing or
  // non-numeric field is a validation error, 422.
  EXPECT_EQ(upload_file("x", "a.png", 400, "image/png", {{"entity_type", "party"}, {"entity_id", "1"}})["detail"],
            "不支持的附件对象");
  upload_file("x", "a.png", 422, "image/png", {{"entity_type", "resident"}});                          // no entity_id
  upload_file("x", "a.png", 422, "image/png", {{"entity_type", "resident"}, {"entity_id", "abc"}});  // not a number
  upload_file("x", "a.png", 422, "image/png", {{"entity_id", "3"}});                                  // no entity_type
  // Built by hand because post_upload puts a file part into every request.
  auto no_file = server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + staff_}},
                                         httplib::MultipartFormDataItems{{"entity_type", "resident", "", ""},
                                                                         {"entity_id", "1", "", ""}});
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->status, 422);
  auto viewer = post_upload("x", "a.png", "image/png", {{"entity_type", "resident"}, {"entity_id", "1"}}, viewer_);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->status, 403);
  EXPECT_EQ(upload_files().size(), 1u);  // only the one taken
  // Masking with perms::all leaves the nine read, write and execute bits, which must be owner read
  // and write alone (0600).
  EXPECT_EQ(fs::status(uploads() / stored_name(exact["id"])).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_P(VisitsAttachments, StoredNamesKeepTheExtensionCutAndTheUploadedNameWhole) {
  // Cut to 20 characters including the dot, the stored extension becomes .abcdefghijklmnopqrs.
  const std::string long_ext = ".abcdefghijklmnopqrstuvwxyz";  // 27 characters with the dot
  const std::string chinese = "户口本 首页（张三）.jpg";
  struct Case {
    std::string upload_as, ends_with;
  };
  // The extension starts at the last dot of the final path part. A dot in a folder name, a leading
  // dot or a trailing one gives no extension, and .tar.gz keeps .gz.
  for (const Case& c : std::vector<Case>{{"scan.JPG", ".JPG"},
                                         {chinese, ".jpg"},
                                         {"report" + long_ext, long_ext.substr(0, 20)},
                                         {"dir.d/README", ""},
                                         {".bashrc", ""},
                                         {"trailing.", ""},
                                         {"照片/证件.tar.gz", ".gz"}}) {
    Json r = upload_file("bytes", c.upload_as);
    EXPECT_EQ(r["file_name"], c.upload_as);
    std::string stored = stored_name(r["id"]);
    EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9]{8}_[0-9a-f]{32}.*"))) << stored;
    // The extension begins at position 41: 8 date digits, an underscore and 32 hex digits come
    // before it.
    EXPECT_EQ(stored.substr(41), c.ends_with) << c.upload_as;
    // The clock's day is text with separators, so the pieces at 0, 5 and 8 are joined: 2025-03-01
    // becomes 20250301.
    EXPECT_EQ(stored.substr(0, 8), server_->services().clock.today().substr(0, 4) +
                                       server_->services().clock.today().substr(5, 2) +
                                       server_->services().clock.today().substr(8, 2));
  }
  // A name past 255 characters is stored cut and answered whole.
  std::string long_name = std::string(300, 'n') + ".txt";
  // An attachment's record must exist, and the fixture seeds no visits, so visit 5 is added for
  // household 1.
  sql("INSERT INTO visit_records (id, household_id, visit_date) VALUES (5, 1, '2025-01-01')");
  Json r = upload_file("bytes", long_name, 200, "text/plain", {{"entity_type", "visit"}, {"entity_id", "5"},
                                                               {"category", "其他"}, {"remark", std::string(300, 'r')}});
  EXPECT_EQ(r["file_name"], long_name);
  Json row = sql("SELECT * FROM attachments WHERE id = %s", {r["id"]})[0];
  // The name is 304 ASCII characters, so cutting by bytes here equals cutting by characters; the
  // row keeps the first 255.
  EXPECT_EQ(as_text(row["file_name"]), long_name.substr(0, 255));
  // The remark is cut at the same length, 300 down to 255, instead of the upload being refused.
  EXPECT_EQ(as_text(row["remark"]).size(), 255u);
  EXPECT_EQ(row["category"], "其他");
  EXPECT_EQ(row["mime_type"], "text/plain");
  EXPECT_EQ(as_int(row["user_id"]), staff_id_);
  auto log = sql("SELECT action, target_type, detail FROM op_logs WHERE action = 'upload' ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target_type"], "attachment");
  EXPECT_EQ(as_text(log[0]["detail"]).substr(0, 10), "nnnnnnnnnn");
}

TEST_P(VisitsAttachments, PicturesPreviewOtherFilesDownloadAndNothingIsSniffed) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  // The three pictures cover how the preview type is chosen. With no declared type, .JPG gives
  // image/jpeg whatever its case; a name without an extension falls back on the declared
  // IMAGE/PNG, answered in lower case; a declared SVG is not overruled by its .png name.
  Json scan = upload_file(jpeg, "scan.JPG", 200, "");
  Json typed = upload_file(jpeg, "photo", 200, "IMAGE/PNG");
  Json svg = upload_file("<svg onload=alert(1)>", "logo.png", 200, "image/svg+xml");
  Json notes = upload_file("plain notes", "notes.txt", 200, "text/plain");
  Json chinese = upload_file("证件", "身份证.pdf", 200, "application/pdf");
  auto path = [](const Json& r, const char* what) { return "/api/attachments/" + as_text(r["id"]) + "/" + what; };

  struct Case {
    Json upload;
    std::string type;
  };
  // The SVG is answered with 200 but as application/octet-stream. Together with nosniff, a browser
  // is not told to treat it as an image or a document, so its onload script has no page to run in.
  for (const Case& c : std::vector<Case>{{scan, "image/jpeg"}, {typed, "image/png"}, {svg, "application/octet-stream"}}) {
    auto r = fetch(path(c.upload, "preview"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.type;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    // Without a Content-Disposition header the browser shows the picture in place instead of
    // saving it.
    EXPECT_FALSE(r->has_header("Content-Disposition"));
  }
  EXPECT_EQ(Json::parse(download(path(notes, "preview"), viewer_, 400))["detail"], "仅支持预览图片附件，其他类型请下载");
  auto r = fetch(path(notes, "download"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "plain notes");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("notes.txt"), std::string::npos);
  auto c = fetch(path(chinese, "download"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->body, "证件");
  // cpp-httplib's client hands header values over percent-decoded.
  EXPECT_NE(c->get_header_value("Content-Disposition").find("filename*=UTF-8''身份证.pdf"), std::string::npos)
      << c->get_header_value("Content-Disposition");
  // The same file that previews as image/jpeg downloads as application/octet-stream: the download
  // does not derive a type from the extension when none was declared.
  auto untyped = fetch(path(scan, "download"));
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(Json::parse(download("/api/attachments/999999/preview", viewer_, 404))["detail"], "附件不存在");
  EXPECT_EQ(Json::parse(download("/api/attachments/999999/download", viewer_, 404))["detail"], "附件不存在");
}

TEST_P(VisitsAttachments, AFileGoneAnswersLostBothWaysAndItsRowStillDeletes) {
  Json a = upload_file("\x89PNG", "gone.png", 200, "image/png");
  std::string id = as_text(a["id"]);
  // Takes the file away behind the server's back, leaving a row with nothing on disk. The reply
  // 文件已丢失 then differs from 附件不存在, which means there is no row.
  fs::remove(uploads() / stored_name(a["id"]));
  EXPECT_EQ(Json::parse(download("/api/attachments/" + id + "/preview", viewer_, 404))["detail"], "文件已丢失");
  EXPECT_EQ(Json::parse(download("/api/attachments/" + id + "/download", viewer_, 404))["detail"], "文件已丢失");
  del("/api/attachments/" + id, viewer_, 403);
  // Deleting must succeed although the file is already missing; otherwise such a row could never
  // be cleared.
  del("/api/attachments/" + id, staff_);
  EXPECT_EQ(del("/api/attachments/" + id, staff_, 404)["detail"], "附件不存在");

  Json kept = upload_file("kept", "kept.txt");
  // Read before the delete, because the row that holds the name goes with it.
  std::string stored = stored_name(kept["id"]);
  del("/api/attachments/" + as_text(kept["id"]), staff_);
  EXPECT_FALSE(fs::exists(uploads() / stored));
  auto log = sql("SELECT detail FROM op_logs WHERE action = 'delete' AND target_type = 'attachment' ORDER BY id");
  // One log row for each of the two deletes that went through; the 403 and the 404 added none.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["detail"], "kept.txt");
}

TEST_P(VisitsAttachments, ARowNamingAPathOutsideTheFolderReadsAndDeletesNothingThere) {
  // A file beside the upload folder, which the stored names below try to reach.
  fs::path outside = uploads().parent_path() / "x";
  { std::ofstream(outside) << "outside"; }
  // "../x" and "sub/../../x" both lead to the outside file, ".." names the parent folder itself,
  // and "..\\x" uses the separator that counts on Windows. The rows are inserted by SQL because
  // uploads get generated names.
  for (const char* name : {"../x", "..", "sub/../../x", "..\\x"}) {
    sql("INSERT INTO attachments (entity_type, entity_id, file_name, stored_name, mime_type) VALUES "
        "('resident', 1, 'x.png', %s, 'image/png')",
        {name});
    std::string id = std::to_string(last_id("attachments"));
    EXPECT_EQ(Json::parse(download("/api/attachments/" + id + "/download", viewer_, 404))["detail"], "文件已丢失");
    EXPECT_EQ(Json::parse(download("/api/attachments/" + id + "/preview", viewer_, 404))["detail"], "文件已丢失");
    // The row is deleted normally, yet the file outside must still be there afterwards.
    del("/api/attachments/" + id, staff_);
    EXPECT_TRUE(fs::exists(outside)) << name;
  }
}

TEST_P(VisitsAttachments, AnInsertThatFailsAfterTheFileWasWrittenLeavesNoFile) {
  // One stored upload as the baseline, so the final counts show that the failed one added nothing
  // and took nothing away.
  upload_file("first", "first.txt");
  // With the table renamed, the insert fails after the file has been written, which forces the
  // cleanup path.
  sql("ALTER TABLE attachments RENAME TO attachments_away");
  auto r = post_upload("second", "second.txt", "text/plain", {{"entity_type", "resident"}, {"entity_id", "1"}}, staff_);
  // Renamed back before the first assertion: ASSERT_TRUE returns from the case when it fails, and
  // the table would stay away.
  sql("ALTER TABLE attachments_away RENAME TO attachments");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(upload_files().size(), 1u);
  EXPECT_EQ(sql("SELECT id FROM attachments").size(), 1u);
}

TEST_P(VisitsAttachments, AHundredMegabyteUploadIsRefusedWithoutBeingHeld) {
  const std::string boundary = "----helinboundary";
  // The body is written out by hand so that it can be streamed; the file part comes last, so its
  // bytes lie between head and tail.
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"entity_type\"\r\n\r\nresident\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"entity_id\"\r\n\r\n1\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::size_t file_bytes = 100u * 1024u * 1024u;
  // The same 64 KiB are sent over and over, so the sending side doesn't hold 100 MiB itself and
  // blur the memory measurement.
  const std::string chunk(64 * 1024, 'x');
  httplib::Headers auth = {{"Authorization", "Bearer " + staff_}};
  const std::string type = "multipart/form-data; boundary=" + boundary;
  PeakMemory peak;
  // Streamed with a length (refused before a byte is read) and chunked
  // (refused once the cap has arrived); a client still sending may see
  // only the closed connection.
  for (bool chunked : {false, true}) {
    // Works out what to send from the offset alone: the rest of head, then file bytes, then tail.
    // It keeps no state of its own, so both rounds can use it.
    auto provide = [&](std::size_t offset, httplib::DataSink& sink) {
      std::size_t total = head.size() + file_bytes + tail.size();
      if (offset >= total) {
        // A chunked body has no length, so its end must be signalled; with a length the client
        // stops by itself.
        if (chunked) sink.done();
        return true;
      }
      if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
      // The last piece is shortened so it does not run into the tail: with 10 file bytes left,
      // min() sends 10 instead of 65536.
      if (offset < head.size() + file_bytes)
        return sink.write(chunk.data(), std::min(chunk.size(), head.size() + file_bytes - offset));
      return sink.write(tail.data() + (offset - head.size() - file_bytes), total - offset);
    };
    auto client = server_->client();
    // The Post overload without a length takes a provider of offset and sink, the one with a
    // length also passes the bytes remaining. Two small lambdas adapt provide to both.
    httplib::Result r =
        chunked ? client->Post("/api/attachments", auth,
                               [&](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); }, type)
                : client->Post("/api/attachments", auth, head.size() + file_bytes + tail.size(),
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); },
                               type);
    // A missing reply is accepted, since the server may close the connection while the client is
    // still writing. If a reply does arrive, it must be the size refusal.
    if (r) {
      EXPECT_EQ(r->status, 400) << chunked;
      EXPECT_EQ(Json::parse(r->body)["detail"], "文件不能超过 20MB");
    }
  }
  if (kMemoryBoundsHold) {
    // 64 MiB lies above the 20 MiB cap and below the 100 MiB body, so buffering up to the cap
    // passes and holding the whole upload fails. The check is left out where kMemoryBoundsHold is
    // false.
    EXPECT_LT(peak.growth(), 64u * 1024u * 1024u);
  }
  // Neither round may leave a partial file or a row behind.
  EXPECT_TRUE(upload_files().empty());
  EXPECT_TRUE(sql("SELECT id FROM attachments").empty());
}

TEST_P(VisitsAttachments, TheAttachmentListNamesTheUploaderNewestFirst) {
  sql("UPDATE users SET display_name = '办事员' WHERE id = %s", {staff_id_});
  Json a = upload_file("a", "a.txt", 200, "text/plain", {{"entity_type", "resident"}, {"entity_id", "7"}});
  Json b = upload_file("b", "b.txt", 200, "text/plain", {{"entity_type", "resident"}, {"entity_id", "7"}});
  // Belongs to a household with the same id 7, so it would show up if the list filtered by
  // entity_id alone.
  upload_file("c", "c.txt", 200, "text/plain", {{"entity_type", "household"}, {"entity_id", "7"}});
  Json items = get("/api/attachments?entity_type=resident&entity_id=7", viewer_)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], b["id"]);
  EXPECT_EQ(items[1]["id"], a["id"]);
  EXPECT_EQ(items[0]["operator_name"], "办事员");
  EXPECT_TRUE(std::regex_match(as_text(items[0]["created_at"]), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  // Unlike the upload, the list does not refuse an unknown entity type; it finds nothing.
  EXPECT_TRUE(get("/api/attachments?entity_type=other&entity_id=7", viewer_)["items"].empty());
  get("/api/attachments?entity_type=resident", viewer_, 422);
  get("/api/attachments?entity_id=7", viewer_, 422);
  get("/api/attachments?entity_type=resident&entity_id=x", viewer_, 422);
}

// ---- the buildings tree ----

TEST_P(VisitsAttachments, TheTreeGroupsByBuildingUnitAndRoomInTextOrder) {
  // The third house has an empty building, a null unit and, from the helper, a null address, so
  // one room covers the three replacements the tree makes.
  std::int64_t r10 = house("1", "1", "10"), r9 = house("1", "1", "9"), bare = house("", nullptr, "101");
  std::int64_t empty_room = house("1", "2", "201");
  std::int64_t first = household("甲", r10), second = household("乙", r10), recycled = household("丙", r9, true);
  // A household without a house has no place in the tree, and neither have the fixture's
  // households 1 and 7; hence just two buildings below.
  household("无房", nullptr);
  Json items = get("/api/buildings/tree", viewer_)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["building"], "未分楼栋");  // empty text sorts first
  EXPECT_EQ(items[0]["units"][0]["unit"], "未分单元");
  // The null unit appears under the label 未分单元, the empty building under 未分楼栋.
  EXPECT_EQ(items[0]["units"][0]["rooms"][0]["house_id"], bare);
  EXPECT_EQ(items[0]["units"][0]["rooms"][0]["address"], "");
  // A room nobody lives in is still listed, with an empty array instead of a missing key.
  EXPECT_TRUE(items[0]["units"][0]["rooms"][0]["households"].empty());
  const Json& b1 = items[1];
  EXPECT_EQ(b1["building"], "1");
  ASSERT_EQ(b1["units"].size(), 2u);
  const Json& rooms = b1["units"][0]["rooms"];
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0]["room_no"], "10");  // text order: 10 before 9
  // Compared as a whole, which fixes the order, the older household first, and the exact three
  // keys of an entry.
  EXPECT_EQ(rooms[0]["households"],
            (Json{{{"id", first}, {"household_no", "H-甲"}, {"head_name", "甲"}},
                  {{"id", second}, {"household_no", "H-乙"}, {"head_name", "乙"}}}));
  EXPECT_EQ(rooms[1]["room_no"], "9");
  EXPECT_EQ(rooms[1]["households"][0]["id"], recycled);  // the recycle bin's too
  EXPECT_EQ(b1["units"][1]["rooms"][0]["house_id"], empty_room);
  get("/api/buildings/tree", "", 401);
}

HELIN_BOTH_STORES(VisitsAttachments);

}  // namespace
}  // namespace helin::test
