// The bank one-card register (一卡通): one record per person with the bank
// account that benefits are paid into. The list with its filters and counts,
// the workbook export, records created in bulk from the living residents,
// and detail, create, change and delete.
//
// ID and phone numbers are masked for viewers and offline requests; the
// account number is shown plain to every signed-in user (the office reads it
// out to the bank) and is never written into the operation log.
#include "api/routes/head_cards.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/http/xlsx_response.h"
#include "api/register/birth_groups.h"
#include "api/register/record_text.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::head_cards {

namespace {

const std::vector<std::string> kStatuses = {"正常", "未登记", "挂失", "注销"};
// The older word for "未登记", still found in stored rows.
const char* kOldUnregistered = "未发卡";
// Check-then-write blocks of this register (create, change, sync) run one at a time.
constexpr std::string_view kCardsLock = "head_onecards";

// Bounds follow the table's columns.
const Schema HeadOneCardIn = {
    integer("household_id"),
    integer("resident_id"),
    text("group_name").max_chars(64),
    text("head_name").max_chars(64),
    text("id_card").max_chars(32),
    text("phone").max_chars(64),
    text("card_no").max_chars(64),
    text("bank_name").max_chars(128),
    text("bank_account").max_chars(64),
    text("remark").max_chars(500),
    text("status").max_chars(32).defaults_to("正常"),
};

// The column that links a record to its resident, and its index. Registers
// made before the link existed lack both.
void ensure_resident_link(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) {
    add_missing_columns(cur, "head_onecards",
                        {{"resident_id", "`resident_id` INT UNSIGNED NULL COMMENT '关联居民' AFTER `household_id`"}});
    try {
      if (cur.execute("SHOW INDEX FROM head_onecards WHERE Key_name = 'idx_hoc_resident'").fetchall().empty())
        cur.execute("ALTER TABLE head_onecards ADD KEY idx_hoc_resident (resident_id)");
    } catch (const std::exception&) {
      // Added meanwhile by another process; without it the lookups are slower, never wrong.
    }
  } else {
    add_missing_columns(cur, "head_onecards", {{"resident_id", "resident_id INTEGER DEFAULT NULL"}});
    try {
      cur.execute("CREATE INDEX IF NOT EXISTS idx_hoc_resident ON head_onecards (resident_id)");
    } catch (const std::exception&) {
      // As above.
    }
  }
}

SchemaOnce resident_link{ensure_resident_link};

// The served form of a stored status: blank is "正常", the older word is "未登记".
std::string served_status(const Json& stored) {
  std::string s = trim_copy(as_text(stored));
  if (s.empty()) return "正常";
  if (s == kOldUnregistered) return "未登记";
  return s;
}

std::string joined_statuses() {
  std::string out;
  for (const auto& s : kStatuses) out += (out.empty() ? "" : "/") + s;
  return out;
}

// A validated body as stored: the texts trimmed, the status in its current
// word, the account in both columns.
struct Card {
  Json household_id, resident_id;
  std::string group_name, head_name, id_card, phone, account, bank_name, status, remark;
};

Card card_from(const Json& body) {
  Json in = validate(body, HeadOneCardIn);
  Card c;
  c.head_name = trim_copy(as_text(in["head_name"]));
  if (c.head_name.empty()) throw HttpError(400, "请填写姓名");
  c.status = trim_copy(as_text(in["status"]));
  if (c.status.empty()) c.status = "正常";
  if (c.status == kOldUnregistered) c.status = "未登记";
  if (std::find(kStatuses.begin(), kStatuses.end(), c.status) == kStatuses.end())
    throw HttpError(400, "状态须为：" + joined_statuses());
  std::string card_no = as_text(in["card_no"]);
  c.account = trim_copy(card_no.empty() ? as_text(in["bank_account"]) : card_no);
  c.household_id = in["household_id"];
  c.resident_id = in["resident_id"];
  c.group_name = trim_copy(as_text(in["group_name"]));
  c.id_card = trim_copy(as_text(in["id_card"]));
  c.phone = trim_copy(as_text(in["phone"]));
  c.bank_name = trim_copy(as_text(in["bank_name"]));
  c.remark = trim_copy(as_text(in["remark"]));
  return c;
}

// Refuses an ID number or account that a record other than `self` holds.
void check_unique(Cursor& cur, const Card& c, std::int64_t self) {
  if (!c.id_card.empty() &&
      cur.execute("SELECT id FROM head_onecards WHERE id_card = %s AND id <> %s LIMIT 1", {c.id_card, self}).fetchone())
    throw HttpError(400, "该身份证已有一卡通档案");
  if (!c.account.empty() &&
      cur.execute("SELECT id FROM head_onecards WHERE (card_no = %s OR bank_account = %s) AND id <> %s LIMIT 1",
                  {c.account, c.account, self})
          .fetchone())
    throw HttpError(400, "该银行账号已存在");
}

Args card_args(const Card& c) {
  return {c.household_id, c.resident_id, c.group_name, c.head_name, c.id_card, c.phone,
          c.account,      c.account,     c.bank_name,  c.status,    c.remark};
}

std::int64_t insert_card(Cursor& cur, const Card& c) {
  check_unique(cur, c, 0);
  cur.execute(
      "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
      " bank_account, bank_name, status, remark, issue_date) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, NULL)",
      card_args(c));
  return cur.lastrowid();
}

bool card_exists(Cursor& cur, std::int64_t cid) {
  return cur.execute("SELECT id FROM head_onecards WHERE id = %s", {cid}).fetchone().has_value();
}

void update_card(Cursor& cur, std::int64_t cid, const Card& c) {
  if (!card_exists(cur, cid)) throw HttpError(404, "一卡通记录不存在");
  check_unique(cur, c, cid);
  Args args = card_args(c);
  args.push_back(cid);
  cur.execute(
      "UPDATE head_onecards SET household_id = %s, resident_id = %s, group_name = %s, head_name = %s, id_card = %s,"
      " phone = %s, card_no = %s, bank_account = %s, bank_name = %s, status = %s, remark = %s, issue_date = NULL,"
      " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

void delete_card(Cursor& cur, std::int64_t cid) {
  if (!card_exists(cur, cid)) throw HttpError(404, "一卡通记录不存在");
  cur.execute("DELETE FROM head_onecards WHERE id = %s", {cid});
}

// --- reading ---

const char* kItemColumns =
    "id, household_id, resident_id, group_name, head_name, id_card, phone, card_no, bank_account, bank_name,"
    " status, remark, created_at, updated_at";

// A stored row as served; ID and phone numbers masked unless `plain`.
Json item_of(Json row, bool plain) {
  std::string card_no = trim_copy(as_text(row["card_no"]));
  std::string account = card_no.empty() ? trim_copy(as_text(row["bank_account"])) : card_no;
  row["card_no"] = account;
  row["bank_account"] = account;
  row["person_name"] = as_text(row["head_name"]);
  row["status"] = served_status(row["status"]);
  if (row["group_name"].is_null()) row["group_name"] = "";
  row["created_at"] = timestamp_text(row["created_at"]);
  row["updated_at"] = timestamp_text(row["updated_at"]);
  row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
  row["phone"] = mask_phone(as_text(row["phone"]), plain);
  return row;
}

struct ListFilter {
  std::string q, group_name, status, card_no;
  std::optional<std::int64_t> household_id;
  bool plain = false;
};

ListFilter list_filter(const Request& req, bool plain) {
  ListFilter f;
  f.q = query_text(req, "q");
  f.group_name = query_text(req, "group_name");
  f.status = query_text(req, "status");
  f.card_no = query_text(req, "card_no");
  f.household_id = digits_filter("household_id", query_text(req, "household_id"));
  f.plain = plain;
  return f;
}

// " WHERE ..." of the filters that were given (empty for none).
std::string where_of(const ListFilter& f, Args& args) {
  std::vector<std::string> parts;
  std::string any = text_search(f.q,
                                {"head_name", SearchColumn("id_card").masked(), SearchColumn("phone").masked(),
                                 "card_no", "bank_account", "group_name"},
                                f.plain, args);
  if (!any.empty()) parts.push_back(any);
  if (!f.group_name.empty()) {
    parts.push_back("group_name = %s");
    args.push_back(f.group_name);
  }
  if (!f.status.empty() && f.status != "全部") {
    std::string status = f.status == kOldUnregistered ? "未登记" : f.status;
    if (status == "未登记") {
      parts.push_back("status IN (%s, %s)");
      args.push_back(status);
      args.push_back(kOldUnregistered);
    } else {
      parts.push_back("status = %s");
      args.push_back(status);
    }
  }
  if (!f.card_no.empty()) {
    parts.push_back("(" + like("card_no") + " OR " + like("bank_account") + ")");
    args.push_back(contains_pattern(f.card_no));
    args.push_back(contains_pattern(f.card_no));
  }
  if (f.household_id) {
    parts.push_back("household_id = %s");
    args.push_back(*f.household_id);
  }
  std::string where;
  for (const auto& p : parts) where += (where.empty() ? " WHERE " : " AND ") + p;
  return where;
}

// Distinct non-blank group names of all records, in one order on both stores.
Json group_names(Cursor& cur) {
  std::set<std::string> names;
  for (const Json& row : cur.execute("SELECT DISTINCT group_name FROM head_onecards WHERE group_name <> ''").fetchall()) {
    std::string name = as_text(row["group_name"]);
    if (!trim_copy(name).empty()) names.insert(name);
  }
  return Json(std::vector<std::string>(names.begin(), names.end()));
}

Json filter_options(Cursor& cur) { return {{"groups", group_names(cur)}, {"statuses", kStatuses}}; }

Json list_cards(Cursor& cur, const ListFilter& f, const Paging& pg) {
  Args args;
  std::string where = where_of(f, args);
  auto page = count_and_page(cur, kItemColumns, "head_onecards", where, std::move(args), "id DESC", pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(item_of(std::move(row), f.plain));
  return {{"total", page.total}, {"items", std::move(items)}, {"filters", filter_options(cur)}, {"online", f.plain}};
}

Json card_detail(Cursor& cur, std::int64_t cid, bool plain) {
  auto row = cur.execute(std::string("SELECT ") + kItemColumns + " FROM head_onecards WHERE id = %s", {cid}).fetchone();
  if (!row) throw HttpError(404, "一卡通记录不存在");
  return {{"item", item_of(std::move(*row), plain)}};
}

Json summary(Cursor& cur) {
  std::map<std::string, std::int64_t> by_status, by_group;
  std::int64_t total = 0;
  for (const Json& row : cur.execute("SELECT status, COUNT(*) AS n FROM head_onecards GROUP BY status").fetchall()) {
    std::int64_t n = as_int(row["n"]);
    by_status[served_status(row["status"])] += n;
    total += n;
  }
  for (const Json& row :
       cur.execute("SELECT group_name, COUNT(*) AS n FROM head_onecards GROUP BY group_name").fetchall()) {
    std::string name = trim_copy(as_text(row["group_name"]));
    by_group[name.empty() ? "未分组" : name] += as_int(row["n"]);
  }
  Json statuses = Json::array();
  for (const auto& s : kStatuses) {
    auto it = by_status.find(s);
    if (it == by_status.end()) continue;
    statuses.push_back({{"status", s}, {"count", it->second}});
    by_status.erase(it);
  }
  for (const auto& [s, n] : by_status) statuses.push_back({{"status", s}, {"count", n}});
  Json groups = Json::array();
  for (const auto& [g, n] : by_group) groups.push_back({{"group_name", g}, {"count", n}});
  return {{"total", total}, {"by_status", std::move(statuses)}, {"by_group", std::move(groups)}};
}

// --- export ---

const char* const kExportHeadings[] = {"编号",  "村民小组", "姓名",     "身份证",   "手机", "银行账号（一卡通）",
                                       "开户行", "状态",     "户籍户ID", "居民ID", "备注"};
const char* const kExportKeys[] = {"id",        "group_name", "head_name",    "id_card",     "phone", "card_no",
                                   "bank_name", "status",     "household_id", "resident_id", "remark"};

std::vector<Json> export_items(Cursor& cur, ListFilter f) {
  f.household_id.reset();  // the export takes every household
  Args args;
  std::string where = where_of(f, args);
  auto rows = cur.execute(std::string("SELECT ") + kItemColumns + " FROM head_onecards" + where + " ORDER BY id DESC",
                          args)
                  .fetchall();
  for (Json& row : rows) row = item_of(std::move(row), f.plain);
  return rows;
}

workbook::WorkbookOut export_book(const std::vector<Json>& items, const RequestUser& user, const std::string& now) {
  std::string op = !user.display_name.empty() ? user.display_name : user.username;
  workbook::SheetOut sheet;
  sheet.name = "一卡通";
  sheet.rows.reserve(items.size() + 2);
  sheet.rows.push_back({workbook::Cell::text("禾邻系统导出 · 一卡通（银行账号） · 操作人：" + op + " · " + now)});
  std::vector<workbook::Cell> headings;
  for (const char* h : kExportHeadings) headings.push_back(workbook::Cell::text(h));
  sheet.rows.push_back(std::move(headings));
  sheet.bold_row = 1;
  for (const Json& item : items) {
    std::vector<workbook::Cell> row;
    row.reserve(std::size(kExportKeys));
    for (const char* key : kExportKeys) {
      const Json& v = item[key];
      bool blank = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
      row.push_back(blank ? workbook::Cell() : workbook::Cell::from_json(v));
    }
    sheet.rows.push_back(std::move(row));
  }
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return book;
}

// --- sync from residents ---

struct SyncResult {
  std::int64_t created = 0, skipped = 0;
};

// Where each wanted column stands among a result's `names`: the stores hand
// the cells in their own column order (SQLite the statement's, MySQL its
// records' key order), so they are found by name, once per statement.
class ColumnsAt {
 public:
  explicit ColumnsAt(std::initializer_list<const char*> wanted) : wanted_(wanted) {}
  const std::vector<size_t>& of(const std::vector<std::string>& names) {
    if (at_.empty()) {
      for (const char* w : wanted_) {
        auto it = std::find(names.begin(), names.end(), w);
        if (it == names.end()) throw std::logic_error(std::string("no column ") + w);
        at_.push_back(static_cast<size_t>(it - names.begin()));
      }
    }
    return at_;
  }

 private:
  std::vector<const char*> wanted_;
  std::vector<size_t> at_;
};

// A record for every living resident who has none yet, matched by ID number
// or by resident id. The records already there are read once; the new ones
// join those sets as they are made, so one ID number held by two residents
// gives one record. Both reads visit their rows one at a time without a
// record object per row: on a register of a hundred thousand people, making
// and dropping those objects cost more than the inserts themselves.
SyncResult sync_from_residents(Cursor& cur) {
  std::unordered_set<std::string> id_cards;
  std::unordered_set<std::int64_t> resident_ids;
  ColumnsAt held({"id_card", "resident_id"});
  cur.each_row("SELECT id_card, resident_id FROM head_onecards", {},
               [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 const auto& at = held.of(names);
                 std::string idc = as_text(cells[at[0]]);
                 if (!idc.empty()) id_cards.insert(std::move(idc));
                 if (!cells[at[1]].is_null()) resident_ids.insert(as_int(cells[at[1]]));
               });
  SyncResult out;
  std::vector<Args> rows;
  ColumnsAt cols({"id", "household_id", "name", "id_card", "phone", "group_name"});
  cur.each_row(
      "SELECT r.id, r.household_id, r.name, r.id_card, r.phone, g.name AS group_name"
      " FROM residents r"
      " LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL"
      " LEFT JOIN village_groups g ON g.id = h.group_id"
      " WHERE " + std::string(living_resident_condition()) + " ORDER BY r.id",
      {}, [&](const std::vector<std::string>& names, std::vector<Json>& r) {
        const auto& at = cols.of(names);
        std::string name = trim_copy(as_text(r[at[2]]));
        if (name.empty()) return;  // not a candidate at all
        std::int64_t rid = as_int(r[at[0]]);
        std::string idc = trim_copy(as_text(r[at[3]]));
        if (resident_ids.count(rid) || (!idc.empty() && id_cards.count(idc))) {
          ++out.skipped;
          return;
        }
        resident_ids.insert(rid);
        if (!idc.empty()) id_cards.insert(idc);
        std::string remark = "由居民#" + std::to_string(rid) + "同步";
        rows.push_back({std::move(r[at[1]]), rid, as_text(r[at[5]]), std::move(name), std::move(idc),
                        as_text(r[at[4]]), std::move(remark)});
      });
  if (!rows.empty())
    cur.executemany(
        "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
        " bank_account, bank_name, issue_date, status, remark)"
        " VALUES (%s, %s, %s, %s, %s, %s, '', '', '农村信用社', NULL, '未登记', %s)",
        rows);
  out.created = static_cast<std::int64_t>(rows.size());
  return out;
}

// --- routes ---

Reply filters_route(const Services& s, Request& req) {
  current_user(s, req);
  resident_link.ensure(s.db, database_key(s));
  return with_db(s.db, filter_options);
}

Reply summary_route(const Services& s, Request& req) {
  current_user(s, req);
  resident_link.ensure(s.db, database_key(s));
  return with_db(s.db, summary);
}

Reply list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ListFilter f = list_filter(req, can_see_plain(user, online_flag(req)));
  Paging pg = paging(req, 50, 500);
  resident_link.ensure(s.db, database_key(s));
  return with_db(s.db, [&](Cursor& cur) { return list_cards(cur, f, pg); });
}

Reply export_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ListFilter f = list_filter(req, can_see_plain(user, online_flag(req)));
  resident_link.ensure(s.db, database_key(s));
  auto items = with_db(s.db, [&](Cursor& cur) { return export_items(cur, f); });
  return xlsx_response(export_book(items, user, s.clock.local_now_text()), "一卡通.xlsx")
      .log({user.id, "export", "head_onecard", nullptr, "rows=" + std::to_string(items.size())});
}

Reply sync_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  resident_link.ensure(s.db, database_key(s));
  SyncResult r = with_write_lock(s.db, kCardsLock, sync_from_residents);
  return Reply(Json{{"created", r.created}, {"skipped", r.skipped}})
      .log({user.id, "create", "head_onecard", nullptr,
            "sync created=" + std::to_string(r.created) + " skipped=" + std::to_string(r.skipped)});
}

Reply detail_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::int64_t cid = req.int_param("cid");
  bool plain = can_see_plain(user, online_flag(req));
  resident_link.ensure(s.db, database_key(s));
  return with_db(s.db, [&](Cursor& cur) { return card_detail(cur, cid, plain); });
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Card c = card_from(req.json());
  resident_link.ensure(s.db, database_key(s));
  std::int64_t id = with_write_lock(s.db, kCardsLock, [&](Cursor& cur) { return insert_card(cur, c); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "head_onecard", id, c.head_name});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t cid = req.int_param("cid");
  Card c = card_from(req.json());
  resident_link.ensure(s.db, database_key(s));
  with_write_lock(s.db, kCardsLock, [&](Cursor& cur) { update_card(cur, cid, c); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "head_onecard", cid, c.head_name});
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t cid = req.int_param("cid");
  with_db(s.db, [&](Cursor& cur) { delete_card(cur, cid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "head_onecard", cid, ""});
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  // The fixed paths come before the id path.
  app.get("/api/head-cards/filters", route_to(filters_route, s));
  app.get("/api/head-cards/summary", route_to(summary_route, s));
  app.get("/api/head-cards/export", route_to(export_route, s));
  app.post("/api/head-cards/sync-from-residents", route_to(sync_route, s));
  app.post("/api/head-cards/sync-from-households", route_to(sync_route, s));  // the older path
  app.get("/api/head-cards", route_to(list_route, s));
  app.post("/api/head-cards", route_to(create_route, s));
  app.get("/api/head-cards/{cid:int}", route_to(detail_route, s));
  app.put("/api/head-cards/{cid:int}", route_to(update_route, s));
  app.del("/api/head-cards/{cid:int}", route_to(delete_route, s));
}

}  // namespace helin::head_cards
