// Visits (巡查/走访 records), attachments and the buildings tree.
//
// Attachment files lie flat in the upload folder under names this module
// gives them ("YYYYMMDD_" + 32 hex digits + the extension). A stored name
// read back from a row is used only as a bare name inside that folder, so a
// row holding "../x" (a restored or hand-edited register) reads and deletes
// nothing outside it.
#include "api/routes/visits_attachments.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "api/http/file_body.h"
#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/attachment_files.h"
#include "api/register/attachments_table.h"
#include "api/register/body_references.h"
#include "api/register/house_tree.h"
#include "api/register/record_text.h"
#include "api/register/visits_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/platform/private_files.h"
#include "common/platform/temp_files.h"
#include "common/text.h"

namespace helin::visits_attachments {

namespace {

namespace fs = std::filesystem;

// The body of a visit, with the bounds of the visit_records columns.
const Schema VisitIn = {
    integer("household_id"),
    integer("resident_id"),
    date("visit_date").required(),
    text("visit_type").defaults_to("巡查").max_chars(64),
    text("reason").max_chars(500),
    // A TEXT column: 65535 bytes, four to a character at most.
    text("result").max_chars(16383),
    date("next_follow_date"),
    text("staff_name").max_chars(64),
    text("remark").max_chars(500),
};

// The visit list reads its page in date order from this index instead of
// sorting every visit.
SchemaOnce visit_order_index(upkeep::visit_records_order_index);

bool id_given(const Json& id) { return !id.is_null() && as_int(id) != 0; }

// ---- visits ----

// Numbers typed into a visit's reason, result or remark are masked unless `plain`.
Json list_visits(Cursor& cur, const Request& req, bool plain) {
  Paging pg = paging(req, 50, 200);
  visits_table::ListFilter f;
  f.household_id = query_int(req, "household_id", 0);
  f.resident_id = query_int(req, "resident_id", 0);
  f.q = query_text(req, "q");
  auto page = visits_table::list_page(cur, f, pg);
  for (Json& row : page.rows) {
    for (const char* col : {"visit_date", "next_follow_date"}) row[col] = date_text(row[col]);
    mask_free_text(row, plain);
  }
  return {{"total", page.total}, {"items", std::move(page.rows)}};
}

// The visit's values in column order, the household and staff as given.
Args visit_values(const Json& v, const Json& household_id, const std::string& staff_name) {
  return {household_id,          v["resident_id"], v["visit_date"], v["visit_type"], v["reason"],
          v["result"],           v["next_follow_date"], staff_name, v["remark"]};
}

// The household a visit of only a resident belongs to: his present one.
Json household_of_resident(Cursor& cur, const Json& resident_id) {
  return visits_table::household_of_resident(cur, as_int(resident_id));
}

// A visit's household and resident are live ones; 0 stands for none.
const std::vector<body_references::Reference> kVisitReferences = {
    {"household_id", body_references::Target::household, true},
    {"resident_id", body_references::Target::resident, true}};

std::int64_t insert_visit(Cursor& cur, const Json& v, const RequestUser& user) {
  if (!id_given(v["household_id"]) && !id_given(v["resident_id"])) throw HttpError(400, "请选择户籍户或居民");
  body_references::refuse_missing(cur, v, kVisitReferences);
  std::string staff = trim_copy(as_text(v["staff_name"]));
  if (staff.empty()) staff = !user.display_name.empty() ? user.display_name : user.username;
  Json household = id_given(v["household_id"]) ? v["household_id"] : household_of_resident(cur, v["resident_id"]);
  return visits_table::insert(cur, visit_values(v, household, staff), user.id);
}

void update_visit(Cursor& cur, std::int64_t vid, const Json& v) {
  if (!visits_table::exists(cur, vid)) throw HttpError(404, "走访记录不存在");
  body_references::refuse_missing(cur, v, kVisitReferences,
                                  body_references::stored_references(cur, "visit_records", vid, kVisitReferences));
  visits_table::update(cur, vid, visit_values(v, v["household_id"], as_text(v["staff_name"])));
}

void delete_visit(Cursor& cur, std::int64_t vid) {
  if (visits_table::remove(cur, vid) == 0) throw HttpError(404, "走访记录不存在");
}

// ---- attachments ----

Json missing_query(const char* name) {
  return Json::array({{{"loc", {"query", name}}, {"msg", "field required"}, {"type", "value_error.missing"}}});
}

Json list_attachments(Cursor& cur, const std::string& entity_type, std::int64_t entity_id, bool plain) {
  Json items = Json::array();
  for (Json& row : attachments_table::of_entity(cur, entity_type, entity_id)) {
    row["created_at"] = timestamp_text(row["created_at"]);
    mask_free_text(row, plain);
    items.push_back(std::move(row));
  }
  return {{"items", std::move(items)}};
}

std::int64_t insert_attachment(Cursor& cur, const attachments::UploadForm& f, const std::string& stored,
                               std::int64_t user_id) {
  // The record the file is attached to is there (a live one for a
  // household or resident): read_upload_form has refused other types.
  if (auto target = body_references::attachment_target(f.entity_type))
    body_references::refuse_missing(cur, {{"entity_id", f.entity_id}}, {{"entity_id", *target}});
  return attachments_table::insert(cur,
                                   {f.entity_type, f.entity_id, f.category, utf8_prefix(f.file_name, 255), stored,
                                    f.mime_type, static_cast<std::int64_t>(f.bytes->size()), f.remark},
                                   user_id);
}

std::optional<Json> find_attachment(Cursor& cur, std::int64_t aid) {
  return attachments_table::find(cur, aid);
}

// The stored file of a row, when its name is bare and the file is there.
std::optional<fs::path> stored_file(const Services& s, const Json& row) {
  std::string name = as_text(row["stored_name"]);
  if (!attachments::is_bare_stored_name(name)) return std::nullopt;
  fs::path p = fs::path(s.config.upload_dir) / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  return p;
}

// The row and its file, opened to be sent from: 404 "附件不存在" without
// the row, 404 "文件已丢失" without the file.
std::pair<Json, FileBody> attachment_file(const Services& s, std::int64_t aid, bool picture_only) {
  std::optional<Json> row = with_db(s.db, [&](Cursor& cur) { return find_attachment(cur, aid); });
  if (!row) throw HttpError(404, "附件不存在");
  if (picture_only && !attachments::counts_as_picture(as_text((*row)["mime_type"]), as_text((*row)["file_name"])))
    throw HttpError(400, "仅支持预览图片附件，其他类型请下载");
  std::optional<FileBody> file;
  if (auto p = stored_file(s, *row)) file = FileBody::open(*p);
  if (!file) throw HttpError(404, "文件已丢失");
  return {std::move(*row), std::move(*file)};
}

// ---- the buildings tree ----

Json buildings_tree(Cursor& cur) {
  Json items = Json::array();
  std::map<std::string, std::size_t> building_at;  // display name -> index in items
  std::map<std::pair<std::size_t, std::string>, std::size_t> unit_at;
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> room_at;  // house id -> building, unit
  std::map<std::int64_t, std::size_t> room_index;
  std::vector<std::size_t> col;  // cell index of each wanted column, found on the first row
  static const char* const kTreeColumns[] = {"house_id", "building", "unit", "room_no",
                                             "address",  "hid",      "household_no", "head_name"};
  auto text_or = [](const Json& v, const char* fallback) {
    std::string t = v.is_null() ? std::string() : as_text(v);
    return t.empty() ? std::string(fallback) : t;
  };
  house_tree::each_house_household(
      cur, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
        if (col.empty())
          for (const char* want : kTreeColumns)
            col.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), want) - names.begin()));
        auto cell = [&](int i) -> const Json& { return cells[col[i]]; };
        std::int64_t house_id = as_int(cell(0));
        auto room = room_index.find(house_id);
        if (room == room_index.end()) {
          std::string building = text_or(cell(1), "未分楼栋");
          auto b = building_at.find(building);
          if (b == building_at.end()) {
            b = building_at.emplace(building, items.size()).first;
            items.push_back({{"building", building}, {"units", Json::array()}});
          }
          Json& units = items[b->second]["units"];
          std::string unit = text_or(cell(2), "未分单元");
          auto u = unit_at.find({b->second, unit});
          if (u == unit_at.end()) {
            u = unit_at.emplace(std::make_pair(b->second, unit), units.size()).first;
            units.push_back({{"unit", unit}, {"rooms", Json::array()}});
          }
          Json& rooms = units[u->second]["rooms"];
          room_at[house_id] = {b->second, u->second};
          room = room_index.emplace(house_id, rooms.size()).first;
          rooms.push_back({{"house_id", house_id},
                           {"room_no", cell(3)},
                           {"address", cell(4).is_null() ? Json("") : cell(4)},
                           {"households", Json::array()}});
        }
        if (cell(5).is_null()) return;
        auto [bi, ui] = room_at[house_id];
        items[bi]["units"][ui]["rooms"][room->second]["households"].push_back(
            {{"id", as_int(cell(5))}, {"household_no", cell(6)}, {"head_name", cell(7).is_null() ? Json("") : cell(7)}});
      });
  return {{"items", std::move(items)}};
}

// ---- routes ----

Reply list_visits_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  const bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return list_visits(cur, req, plain); });
}

Reply create_visit_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), VisitIn);
  std::int64_t id = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { return insert_visit(cur, v, user); });
  std::string reason = as_text(v["reason"]);
  return Reply(Json{{"id", id}}).log({user.id, "create", "visit", id, reason.empty() ? as_text(v["visit_type"]) : reason});
}

Reply update_visit_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t vid = req.int_param("vid");
  Json v = validate(req.json(), VisitIn);
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { update_visit(cur, vid, v); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "visit", vid, ""});
}

Reply delete_visit_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t vid = req.int_param("vid");
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) { delete_visit(cur, vid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "visit", vid, ""});
}

Reply list_attachments_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  const bool plain = can_see_plain(user, online_flag(req));
  std::optional<std::string> type = req.query("entity_type");
  if (!type) throw HttpError(422, missing_query("entity_type"));
  std::optional<std::int64_t> id = query_optional_int(req, "entity_id");
  if (!id) throw HttpError(422, missing_query("entity_id"));
  return with_db(s.db, [&](Cursor& cur) { return list_attachments(cur, *type, *id, plain); });
}

Reply upload_attachment_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  attachments::UploadForm form = attachments::read_upload_form(req);
  fs::path dir = s.config.upload_dir;
  platform::make_private_dir(dir);
  std::string stored = attachments::stored_file_name(s.clock.today(), attachments::random_hex32(), form.file_name);
  fs::path file = dir / stored;
  // Written whole (mode 0600) before the row; a file that cannot be written
  // fails the upload with no row.
  platform::replace_file(file, *form.bytes);
  std::int64_t id;
  try {
    id = with_db(s.db, [&](Cursor& cur) { return insert_attachment(cur, form, stored, user.id); });
  } catch (...) {
    std::error_code ec;
    fs::remove(file, ec);  // no file is left without its row
    throw;
  }
  return Reply(Json{{"id", id}, {"file_name", form.file_name}}).log({user.id, "upload", "attachment", id, form.file_name});
}

Reply download_attachment_route(const Services& s, Request& req) {
  current_user(s, req);
  auto [row, file] = attachment_file(s, req.int_param("aid"), false);
  return Reply::from_file(std::move(file), attachments::download_media_type(as_text(row["mime_type"])),
                          as_text(row["file_name"]));
}

Reply preview_attachment_route(const Services& s, Request& req) {
  current_user(s, req);
  auto [row, file] = attachment_file(s, req.int_param("aid"), true);
  return Reply::from_file(std::move(file), attachments::preview_media_type(as_text(row["mime_type"])));
}

Reply delete_attachment_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t aid = req.int_param("aid");
  Json row = with_db(s.db, [&](Cursor& cur) {
    std::optional<Json> found = find_attachment(cur, aid);
    if (!found) throw HttpError(404, "附件不存在");
    attachments_table::remove(cur, aid);
    return *found;
  });
  // After the block: the file goes when it is there; no failure of it
  // fails the delete. A name that is not bare removes nothing.
  std::string name = as_text(row["stored_name"]);
  if (attachments::is_bare_stored_name(name)) {
    std::error_code ec;
    fs::remove(fs::path(s.config.upload_dir) / name, ec);
  }
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "attachment", aid, as_text(row["file_name"])});
}

Reply buildings_tree_route(const Services& s, Request& req) {
  current_user(s, req);
  return with_db(s.db, buildings_tree);
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/visits", route_to(list_visits_route, s));
  app.post("/api/visits", route_to(create_visit_route, s));
  app.put("/api/visits/{vid:int}", route_to(update_visit_route, s));
  app.del("/api/visits/{vid:int}", route_to(delete_visit_route, s));
  app.get("/api/attachments", route_to(list_attachments_route, s));
  app.post("/api/attachments", route_to(upload_attachment_route, s), attachments::kUploadBodyLimit);
  app.get("/api/attachments/{aid:int}/download", route_to(download_attachment_route, s));
  app.get("/api/attachments/{aid:int}/preview", route_to(preview_attachment_route, s));
  app.del("/api/attachments/{aid:int}", route_to(delete_attachment_route, s));
  app.get("/api/buildings/tree", route_to(buildings_tree_route, s));
}

}  // namespace helin::visits_attachments
