// The five civil-relief lists (CIVIL_META), entered into the roster
// registry and served by its generic routes, and the certificate-archive
// listing GET /api/cert-archive.
#include "api/routes/civil_relief.h"

#include <map>
#include <set>

#include "api/core/rosters.h"
#include "api/http/query_params.h"
#include "api/register/attachments_table.h"
#include "api/register/record_text.h"
#include "api/register/special_registry.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::civil_relief {

namespace {

// Each list's table is its kind; its stored columns are the table's
// (upkeep::civil_relief_columns).
struct CivilMeta {
  const char* kind;
  const char* label;
  const char* link;  // "resident" or "household"
  std::vector<std::string> search;
};

const std::vector<CivilMeta> CIVIL_META = {
    {"only_children", "独生子女", "resident", {"name", "id_card", "phone", "certificate_no", "address"}},
    {"two_daughter_households", "二女户", "household", {"head_name", "id_card", "phone", "address"}},
    {"unsupported_children", "事实无人抚养", "resident", {"name", "id_card", "phone", "reason", "guardian", "address"}},
    {"shidu_elderly", "失独老人", "resident", {"name", "id_card", "phone", "address"}},
    {"shinen_elderly", "失能老人", "resident", {"name", "id_card", "phone", "care_level", "address"}},
};

// The bodies, with the bounds of the lists' columns (their store upkeep,
// api/store/upkeep/civil_relief.cpp).
// Fields a kind does not store are accepted and ignored.
const Schema CivilResidentIn = {
    integer("resident_id").unsigned_int(),
    text("name").max_chars(50),
    text("id_card").max_chars(32),
    text("phone").max_chars(32),
    text("gender").defaults_to("未知").max_chars(10),
    text("certificate_no").max_chars(64),
    text("reason").max_chars(255),
    text("guardian").max_chars(64),
    text("care_level").max_chars(32),
    text("care_info").max_chars(255),
    text("address").max_chars(255),
    text("remark").max_chars(255),
    date("cert_date"),
};
const Schema CivilHouseholdIn = {
    integer("household_id").unsigned_int(),
    text("head_name").max_chars(50),
    text("id_card").max_chars(32),
    text("phone").max_chars(32),
    text("address").max_chars(255),
    text("remark").max_chars(255),
    date("cert_date"),
};

// Creates the five tables where missing, once per database. A table that
// cannot be made is skipped; the routes of its kind then fail on their own.
SchemaOnce civil_tables_step([](Cursor& cur) {
  for (const auto& m : CIVIL_META) {
    try {
      upkeep::civil_relief_table(cur, m.kind);
    } catch (const std::exception&) {
      // Left to the kind's own statements to report.
    }
  }
});

SpecialKind civil_kind(const CivilMeta& m) {
  SpecialKind k;
  k.kind = k.table = m.kind;
  k.label = m.label;
  k.search = m.search;
  bool resident = std::string(m.link) == "resident";
  k.model = resident ? CivilResidentIn : CivilHouseholdIn;
  k.fields = upkeep::civil_relief_columns(m.kind);
  k.mask = true;
  k.detail_field = resident ? "name" : "head_name";
  k.log_label = true;  // the log names the list, never the person
  k.civil_link = m.link;
  k.iso_datetimes = true;
  return k;
}

// --- certificate archive ---

const std::vector<std::string> CERT_CATS = {"身份证", "户口本", "残疾证", "低保证", "特困证", "一卡通", "其他证件", "其他"};

struct ArchiveQuery {
  std::string q, category;
  std::int64_t resident_id = 0;
  Paging paging;
  bool plain = true;  // else numbers typed into a remark are masked
};

// One page of attachments; `with_remark` false reads a table without the
// remark column.
Json archive_page(Cursor& cur, const ArchiveQuery& a, bool with_remark) {
  attachments_table::ArchiveFilter f;
  f.category = trim_copy(a.category);
  f.resident_id = a.resident_id;
  std::vector<SearchColumn> columns = {"a.file_name", "a.category"};
  if (with_remark) columns.emplace_back("a.remark");
  f.search = text_search(a.q, columns, true, f.args);
  auto found = attachments_table::archive_page(cur, f, with_remark, a.paging);
  Json items = Json::array();
  for (Json& r : found.rows) {
    r["created_at"] = timestamp_text(r["created_at"]);
    r["remark"] = as_text(r.value("remark", Json()));
    mask_free_text(r, a.plain);
    items.push_back(std::move(r));
  }
  return Json{{"total", found.total}, {"items", std::move(items)}};
}

// Names of the people and household heads the files belong to, soft-deleted
// ones included; a failed lookup leaves the names empty.
void attach_person_names(const Services& s, Json& items) {
  std::map<std::string, std::set<std::int64_t>> wanted;
  for (const Json& it : items) wanted[as_text(it["entity_type"])].insert(as_int(it["entity_id"]));
  std::map<std::string, std::map<std::int64_t, std::string>> names;
  try {
    with_db(s.db, [&](Cursor& cur) {
      for (const auto& [type, ids] : wanted) {
        Args args(ids.begin(), ids.end());
        for (const Json& r : attachments_table::owner_names(cur, type, args))
          names[type][as_int(r["id"])] = as_text(r["n"]);
      }
    });
  } catch (const std::exception&) {
    // Names stay empty.
  }
  for (Json& it : items) {
    auto& by_id = names[as_text(it["entity_type"])];
    auto found = by_id.find(as_int(it["entity_id"]));
    it["person_name"] = found == by_id.end() ? "" : found->second;
  }
}

Json list_cert_archive(const Services& s, const ArchiveQuery& a) {
  Json page;
  try {
    page = with_db(s.db, [&](Cursor& cur) { return archive_page(cur, a, true); });
  } catch (const StoreError&) {
    try {
      page = with_db(s.db, [&](Cursor& cur) { return archive_page(cur, a, false); });
    } catch (const StoreError& e) {
      throw HttpError(400, std::string("附件表不可用：") + e.what());
    }
  }
  if (!page["items"].empty()) attach_person_names(s, page["items"]);
  page["categories"] = CERT_CATS;
  return page;
}

Reply cert_archive_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ArchiveQuery a{req.query_or("q", ""), req.query_or("category", ""), query_int(req, "resident_id", 0),
                 paging(req, 50, 200), can_see_plain(user, online_flag(req))};
  return list_cert_archive(s, a);
}

}  // namespace

void register_routes(App& app, Services& services) {
  for (const auto& m : CIVIL_META) {
    const SpecialKind& kind = special_registry(app).add(civil_kind(m));
    core::register_special_routes(app, services, kind);
  }
  app.get("/api/cert-archive", route_to(cert_archive_route, services));
}

}  // namespace helin::civil_relief
