// Resident routes: the paged list, one resident, create, update, soft delete
// and the ID-number check. A save is one transaction on one cursor: the
// duplicate search, the row, its rosters, its subsidy records and its change
// rows stand or fall together.

#include "api/app/config.h"
#include "api/core/core_routes.h"
#include "api/http/query_params.h"
#include "api/register/record_text.h"
#include "api/store/schema_upkeep.h"
#include "api/register/resident_rows.h"
#include "api/register/roster_sync.h"
#include "api/http/validate.h"
#include "common/id_card_util.h"

namespace helin::core {

namespace {

const std::vector<std::string> kTextFields = {
    "id_card", "phone", "relation", "ethnicity", "education", "identity_info", "work_info", "remark",
    "veteran_military_type", "veteran_rank_title", "veteran_disability_level", "veteran_merit_info",
    "veteran_address", "veteran_remark", "party_branch", "party_duty", "party_introducer", "party_address",
    "party_remark", "disability_type", "disability_level", "disability_certificate_no", "disability_address",
    "disability_remark", "dibao_category", "dibao_address", "dibao_remark", "tekun_support_type", "tekun_address",
    "tekun_remark"};
const std::vector<std::string> kDateFields = {
    "birth_date", "veteran_enlist_date", "veteran_discharge_date", "party_join_date", "party_apply_date",
    "party_activist_date", "party_probation_date", "party_confirmation_date", "dibao_start_date", "tekun_start_date"};

// ResidentIn. Blank text arrives as null (validate); each field then takes
// its default, so a blank amount is 0 and a blank status the usual one.
Schema resident_schema() {
  Schema s = {
      {"household_id", Kind::integer},
      {"name", Kind::text, true},
      {"gender", Kind::text, false, "未知"},
      {"is_veteran", Kind::boolean, false, false},
      {"veteran_service_status", Kind::text, false, "退役军人"},
      {"is_party_member", Kind::boolean, false, false},
      {"party_branch_id", Kind::integer},
      {"party_status", Kind::text, false, "正式党员"},
      {"is_disabled", Kind::boolean, false, false},
      {"disability_nursing_amount", Kind::number, false, 0},
      {"disability_living_amount", Kind::number, false, 0},
      {"is_dibao", Kind::boolean, false, false},
      {"dibao_member_count", Kind::integer, false, 1},
      {"dibao_monthly_amount", Kind::number, false, 0},
      {"is_tekun", Kind::boolean, false, false},
      {"tekun_monthly_amount", Kind::number, false, 0},
  };
  for (const auto& f : kTextFields) s.push_back({f, Kind::text, false, ""});
  for (const auto& f : kDateFields) s.push_back({f, Kind::text});
  return s;
}

[[noreturn]] void refuse_field(const std::string& field, const std::string& msg, const std::string& type) {
  throw HttpError(422, Json::array({{{"loc", {"body", field}}, {"msg", msg}, {"type", type}}}));
}

Json resident_in(const Json& raw) {
  static const Schema schema = resident_schema();
  Json body = validate(raw, schema);
  for (const Field& f : schema)
    if (body[f.name].is_null() && !f.fallback.is_null()) body[f.name] = f.fallback;
  const std::string gender = as_text(body["gender"]);
  if (gender != "男" && gender != "女" && gender != "未知")
    refuse_field("gender", "value is not a valid enumeration member; permitted: '男', '女', '未知'", "type_error.enum");
  for (const auto& f : kDateFields) {
    const Json& v = body[f];
    if (!v.is_null() && (v.get<std::string>().size() != 10 || !id_card_util::parse_iso_date(v.get<std::string>())))
      refuse_field(f, "invalid date format", "value_error.date");
  }
  return body;
}

Json nullable_id(const Json& v) { return v.is_null() ? Json() : Json(as_int(v)); }

// The twelve columns a save writes, in the order the insert names them.
const char* const kSavedColumns[] = {"household_id", "name",      "id_card",       "phone",
                                     "gender",       "birth_date", "relation",     "ethnicity",
                                     "education",    "identity_info", "work_info", "remark"};

Args saved_values(const Json& body) {
  Args out;
  for (const char* c : kSavedColumns) {
    std::string col = c;
    if (col == "household_id" || col == "birth_date") {
      out.push_back(col == "household_id" ? nullable_id(body[col]) : body[col]);
    } else if (col == "ethnicity" || col == "education" || col == "identity_info" || col == "work_info") {
      out.push_back(trim_copy(as_text(body[col])));
    } else {
      out.push_back(as_text(body[col]));
    }
  }
  return out;
}

void refuse_duplicate(Cursor& cur, const Json& body, std::optional<std::int64_t> exclude) {
  auto dupes = resident_rows::find_id_card_dupes(cur, as_text(body["id_card"]), exclude);
  if (!dupes.empty())
    throw HttpError(400, "身份证号已存在：#" + std::to_string(as_int(dupes[0]["id"])) + " " +
                             as_text(dupes[0]["name"]));
}

std::optional<std::int64_t> optional_int_query(const Request& req, const std::string& name) {
  auto raw = req.query(name);
  if (!raw || trim_copy(*raw).empty()) return std::nullopt;
  return query_int(req, name, 0);
}

}  // namespace

void register_resident_routes(App& app, Services& services) {
  Services& s = services;
  AppState& state = app.state();

  app.del("/api/residents/{rid:int}", [&s](Request& req) -> Reply {
    auto user = s.require_write(req);
    std::int64_t rid = req.int_param("rid");
    with_db(s.db, [&](Cursor& cur) {
      if (!cur.execute("SELECT id FROM residents WHERE id = %s AND deleted_at IS NULL", {rid}).fetchone())
        throw HttpError(404, "居民不存在或已在回收站");
      cur.execute("UPDATE residents SET deleted_at = %s WHERE id = %s", {now_local_text(), rid});
    });
    return Reply(Json{{"ok", true}, {"soft", true}}).log({user.id, "soft_delete", "resident", rid, ""});
  });

  app.get("/api/residents", [&s](Request& req) -> Reply {
    auto user = s.current_user(req);
    Paging paged = paging(req, 20, 2000);
    resident_rows::ListFilters f;
    f.q = req.query_or("q", "");
    f.gender = req.query_or("gender", "");
    f.building = req.query_or("building", "");
    f.special = req.query_or("special", "");
    f.relation = req.query_or("relation", "");
    f.life_status = req.query_or("life_status", "在世");
    f.group_id = req.query_or("group_id", "");
    f.age_min = req.query_or("age_min", "");
    f.age_max = req.query_or("age_max", "");
    f.death_from = req.query_or("death_from", "");
    f.death_to = req.query_or("death_to", "");
    bool plain = Services::can_see_plain(user, online_flag(req));
    resident_rows::ensure_list_upkeep(s);
    return with_db(s.db, [&](Cursor& cur) {
      return resident_rows::list_residents(cur, f, paged.offset(), paged.page_size, plain);
    });
  });

  app.get("/api/residents/{rid:int}", [&s](Request& req) -> Reply {
    auto user = s.current_user(req);
    std::int64_t rid = req.int_param("rid");
    bool plain = Services::can_see_plain(user, online_flag(req));
    return with_db(s.db, [&](Cursor& cur) {
      auto row = cur.execute(
                        "SELECT r.*, h.head_name, h.household_no, h.group_id, hs.address AS house_address, "
                        "hs.room_no, hs.building, g.name AS group_name, g.code AS group_code "
                        "FROM residents r LEFT JOIN households h ON h.id = r.household_id "
                        "LEFT JOIN houses hs ON hs.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id "
                        "WHERE r.id = %s",
                        {rid})
                     .fetchone();
      if (!row) throw HttpError(404, "居民不存在");
      Json specials = Json::object();
      const std::pair<const char*, const char*> rosters[] = {
          {"veteran", "veterans"}, {"party_member", "party_members"}, {"disabled", "disabled_persons"}};
      for (const auto& [key, table] : rosters) {
        auto found = cur.execute(std::string("SELECT * FROM ") + table + " WHERE resident_id = %s ORDER BY id LIMIT 1",
                                 {rid})
                         .fetchone();
        if (found) specials[key] = resident_rows::serialize_row(std::move(*found), plain, true);
      }
      Json item = std::move(*row);
      Json stored_status = item["life_status"];
      resident_rows::decorate(item, resident_rows::resident_tags(cur, rid), plain);
      item["life_status"] = stored_status;
      return Json{{"item", std::move(item)}, {"specials", std::move(specials)}};
    });
  });

  app.post("/api/residents", [&s, &state](Request& req) -> Reply {
    auto user = s.require_write(req);
    Json body = id_card_util::apply_id_card_to_resident_body(resident_in(req.json()));
    roster_sync::ensure_roster_schema(s);
    std::string name = as_text(body["name"]);
    std::int64_t rid = with_db(s.db, [&](Cursor& cur) {
      refuse_duplicate(cur, body, std::nullopt);
      std::int64_t id = cur.execute(
                               "INSERT INTO residents (household_id, name, id_card, phone, gender, birth_date, "
                               "relation, ethnicity, education, identity_info, work_info, remark) "
                               "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
                               saved_values(body))
                            .lastrowid();
      roster_sync::sync_resident_specials(cur, id, body);
      if (state.write_change) {
        state.write_change(cur, {user.id, "resident", id, "create", "", "", "", name});
        if (!body["household_id"].is_null())
          state.write_change(cur, {user.id, "household", as_int(body["household_id"]), "move_in", "member", "",
                                          name, "新增成员"});
      }
      return id;
    });
    return Reply(Json{{"id", rid}}).log({user.id, "create", "resident", rid, name});
  });

  app.put("/api/residents/{rid:int}", [&s, &state](Request& req) -> Reply {
    auto user = s.require_write(req);
    std::int64_t rid = req.int_param("rid");
    Json body = id_card_util::apply_id_card_to_resident_body(resident_in(req.json()));
    roster_sync::ensure_roster_schema(s);
    with_db(s.db, [&](Cursor& cur) {
      refuse_duplicate(cur, body, rid);
      auto old = cur.execute("SELECT * FROM residents WHERE id = %s", {rid}).fetchone();
      if (!old) throw HttpError(404, "居民不存在");
      Args args = saved_values(body);
      args.push_back(rid);
      cur.execute(
          "UPDATE residents SET household_id = %s, name = %s, id_card = %s, phone = %s, gender = %s, "
          "birth_date = %s, relation = %s, ethnicity = %s, education = %s, identity_info = %s, work_info = %s, "
          "remark = %s WHERE id = %s",
          args);
      roster_sync::sync_resident_specials(cur, rid, body);
      if (!state.diff_and_log) return;
      Json fresh = Json::object();
      size_t i = 0;
      for (const char* c : kSavedColumns) fresh[c] = args[i++];
      state.diff_and_log(cur, user.id, "resident", rid, *old, fresh,
                                {"household_id", "name", "id_card", "phone", "gender", "relation", "ethnicity",
                                 "education", "identity_info", "work_info", "remark"},
                                "update");
      if (!state.write_change) return;
      const std::string name = as_text(fresh["name"]);
      const std::string old_hh = as_text((*old)["household_id"]), new_hh = as_text(fresh["household_id"]);
      if (old_hh != new_hh) {
        const std::string action = new_hh.empty() ? "move_out" : "move_in";
        if (!old_hh.empty())
          state.write_change(cur, {user.id, "household", as_int((*old)["household_id"]), action, "member",
                                          name, "", "成员变更"});
        if (!new_hh.empty())
          state.write_change(cur, {user.id, "household", as_int(fresh["household_id"]), action, "member", "",
                                          name, "成员变更"});
      }
      const std::string old_rel = as_text((*old)["relation"]), new_rel = as_text(fresh["relation"]);
      if (old_rel != new_rel)
        state.write_change(cur, {user.id, "resident", rid, "relation_change", "relation", old_rel, new_rel,
                                        "与户主关系变更"});
    });
    return Reply(Json{{"ok", true}}).log({user.id, "update", "resident", rid, ""});
  });

  app.get("/api/check/id_card", [&s](Request& req) -> Reply {
    auto user = s.current_user(req);
    std::string id_card = req.query_or("id_card", "");
    auto exclude = optional_int_query(req, "exclude_id");
    bool plain = Services::can_see_plain(user, true);
    auto items = with_db(s.db, [&](Cursor& cur) { return resident_rows::find_id_card_dupes(cur, id_card, exclude); });
    Json out = Json::array();
    for (Json& row : items) {
      row["id_card"] = Services::mask_id_card(as_text(row["id_card"]), plain);
      row["phone"] = Services::mask_phone(as_text(row["phone"]), plain);
      out.push_back(std::move(row));
    }
    return Json{{"exists", !out.empty()}, {"items", std::move(out)}};
  });
}

}  // namespace helin::core
