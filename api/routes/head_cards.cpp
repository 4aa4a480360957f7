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

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/http/xlsx_response.h"
#include "api/register/body_references.h"
#include "api/register/head_onecards_table.h"
#include "api/register/record_text.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::head_cards {

namespace {

// The order matters: summary lists the counts in it, the status refusal prints it and
// filter_options hands it to the client. A word added here is at once accepted by card_from.
const std::vector<std::string> kStatuses = {"正常", "未登记", "挂失", "注销"};
using head_onecards_table::kOldUnregistered;
// Check-then-write blocks of this register (create, change, sync) read the
// residents and households they link to: they take the register's lock, so
// a resident's delete or move is either wholly before or wholly after them.
constexpr std::string_view kCardsLock = kRegisterLock;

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

// The resident link of registers made before it existed.
SchemaOnce resident_link{upkeep::head_onecards_resident_link};

// The served form of a stored status: blank is "正常", the older word is "未登记".
std::string served_status(const Json& stored) {
  // Trimming first makes a status of spaces count as blank. A word outside the known list passes
  // through unchanged, so an odd stored value still shows.
  std::string s = trim_copy(as_text(stored));
  if (s.empty()) return "正常";
  if (s == kOldUnregistered) return "未登记";
  return s;
}

// The slash goes before each word but the first, which gives 正常/未登记/挂失/注销 for the refusal text.
std::string joined_statuses() {
  std::string out;
  for (const auto& s : kStatuses) out += (out.empty() ? "" : "/") + s;
  return out;
}

// A validated body as stored: the texts trimmed, the status in its current
// word, the account in both columns.
using Card = head_onecards_table::CardValues;

// Needs no database, so the routes call it before taking the lock and a bad body is refused
// without holding up other writers. Links and duplicates are left to insert_card and update_card.
Card card_from(const Json& body) {
  Json in = validate(body, HeadOneCardIn);
  Card c;
  c.head_name = trim_copy(as_text(in["head_name"]));
  if (c.head_name.empty()) throw HttpError(400, "请填写姓名");
  c.status = trim_copy(as_text(in["status"]));
  if (c.status.empty()) c.status = "正常";
  // Translated before the list check below, so a client that still sends the older word gets 未登记
  // stored.
  if (c.status == kOldUnregistered) c.status = "未登记";
  if (std::find(kStatuses.begin(), kStatuses.end(), c.status) == kStatuses.end())
    throw HttpError(400, "状态须为：" + joined_statuses());
  std::string card_no = as_text(in["card_no"]);
  // card_no wins when the body has both: card_no "62" with bank_account "63" gives the account
  // "62".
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
  // Blank numbers are not compared, so several cards may go without an ID number or an account.
  // The check is a read, and its answer holds only while the caller keeps the write lock until its
  // own write.
  if (!c.id_card.empty() && head_onecards_table::id_card_taken(cur, c.id_card, self))
    throw HttpError(400, "该身份证已有一卡通档案");
  if (!c.account.empty() && head_onecards_table::account_taken(cur, c.account, self))
    throw HttpError(400, "该银行账号已存在");
}

// A card's household and resident are live ones.
const std::vector<body_references::Reference> kCardReferences = {
    {"household_id", body_references::Target::household}, {"resident_id", body_references::Target::resident}};

// `stored` is null for a new card; for a change it holds the links the card has now, read by
// stored_references.
void refuse_missing_links(Cursor& cur, const Card& c, const Json& stored) {
  body_references::refuse_missing(cur, Json{{"household_id", c.household_id}, {"resident_id", c.resident_id}},
                                  kCardReferences, stored);
}

// Runs inside create_route's write lock, so no other holder of that lock can add a card with the
// same number, or remove the resident, between the checks and the insert.
std::int64_t insert_card(Cursor& cur, const Card& c) {
  refuse_missing_links(cur, c, nullptr);
  // A new card has no id yet, so 0 is passed as the record to leave out of the comparison.
  check_unique(cur, c, 0);
  return head_onecards_table::insert(cur, c);
}

// An unknown id is answered with 404 before the links and numbers are looked at.
void update_card(Cursor& cur, std::int64_t cid, const Card& c) {
  if (!head_onecards_table::exists(cur, cid)) throw HttpError(404, "一卡通记录不存在");
  refuse_missing_links(cur, c, body_references::stored_references(cur, "head_onecards", cid, kCardReferences));
  // Passing `cid` keeps the card's own ID number and account from counting as duplicates when it
  // is saved again.
  check_unique(cur, c, cid);
  head_onecards_table::update(cur, cid, c);
}

// Looks first, so that deleting a card that is not there, or deleting one twice, answers 404 and
// not ok.
void delete_card(Cursor& cur, std::int64_t cid) {
  if (!head_onecards_table::exists(cur, cid)) throw HttpError(404, "一卡通记录不存在");
  head_onecards_table::remove(cur, cid);
}

// --- reading ---

// A stored row as served; ID and phone numbers (and those typed into its
// remark) masked unless `plain`.
Json item_of(Json row, bool plain) {
  // The two account columns are brought to one value, card_no first. With card_no blank and
  // bank_account "123", both keys are served as "123".
  std::string card_no = trim_copy(as_text(row["card_no"]));
  std::string account = card_no.empty() ? trim_copy(as_text(row["bank_account"])) : card_no;
  row["card_no"] = account;
  row["bank_account"] = account;
  row["person_name"] = as_text(row["head_name"]);
  row["status"] = served_status(row["status"]);
  // A card without a group is served with an empty text, like one whose group was stored blank.
  if (row["group_name"].is_null()) row["group_name"] = "";
  row["created_at"] = timestamp_text(row["created_at"]);
  row["updated_at"] = timestamp_text(row["updated_at"]);
  // Masking works on the copy in `row`; the stored record keeps the full numbers.
  row["id_card"] = mask_id_card(as_text(row["id_card"]), plain);
  row["phone"] = mask_phone(as_text(row["phone"]), plain);
  mask_free_text(row, plain);
  return row;
}

using ListFilter = head_onecards_table::Filter;

// `plain` travels inside the filter: list_cards and export_items mask by f.plain, so the rows are
// masked by the same decision the query was given.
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

// Distinct non-blank group names of all records, in one order on both stores.
Json group_names(Cursor& cur) { return Json(head_onecards_table::group_names(cur)); }

// Served by the filters route and also inside each list answer, so a client can refresh its
// choices along with the page.
Json filter_options(Cursor& cur) { return {{"groups", group_names(cur)}, {"statuses", kStatuses}}; }

// `total` comes from list_page and not from the number of items, which are one page. The rows are
// moved out of `page` while being masked and must not be read afterwards.
Json list_cards(Cursor& cur, const ListFilter& f, const Paging& pg) {
  auto page = head_onecards_table::list_page(cur, f, pg);
  Json items = Json::array();
  for (Json& row : page.rows) items.push_back(item_of(std::move(row), f.plain));
  // The `online` key holds the outcome of can_see_plain, which is given the user as well as the
  // request's flag.
  return {{"total", page.total}, {"items", std::move(items)}, {"filters", filter_options(cur)}, {"online", f.plain}};
}

Json card_detail(Cursor& cur, std::int64_t cid, bool plain) {
  auto row = head_onecards_table::find(cur, cid);
  if (!row) throw HttpError(404, "一卡通记录不存在");
  return {{"item", item_of(std::move(*row), plain)}};
}

// Adds up counts by the served words, so differently stored forms of one status share an entry: 3
// blank rows and 5 of 正常 give 正常 8. The total is summed from the status rows; the group rows do
// not add to it.
Json summary(Cursor& cur) {
  std::map<std::string, std::int64_t> by_status, by_group;
  std::int64_t total = 0;
  for (const Json& row : head_onecards_table::status_counts(cur)) {
    std::int64_t n = as_int(row["n"]);
    by_status[served_status(row["status"])] += n;
    total += n;
  }
  for (const Json& row : head_onecards_table::group_counts(cur)) {
    std::string name = trim_copy(as_text(row["group_name"]));
    // Names that differ in outer spaces are merged, and blank ones are counted under 未分组.
    by_group[name.empty() ? "未分组" : name] += as_int(row["n"]);
  }
  Json statuses = Json::array();
  // Known statuses come first, in the order of kStatuses; one without cards is left out, not shown
  // as 0. Erasing each listed entry leaves just the unknown words in the map for the loop below.
  for (const auto& s : kStatuses) {
    auto it = by_status.find(s);
    if (it == by_status.end()) continue;
    statuses.push_back({{"status", s}, {"count", it->second}});
    by_status.erase(it);
  }
  // What is left are stored words outside kStatuses, in the map's byte order. With them the
  // entries add up to the total.
  for (const auto& [s, n] : by_status) statuses.push_back({{"status", s}, {"count", n}});
  Json groups = Json::array();
  for (const auto& [g, n] : by_group) groups.push_back({{"group_name", g}, {"count", n}});
  return {{"total", total}, {"by_status", std::move(statuses)}, {"by_group", std::move(groups)}};
}

// --- export ---

const char* const kExportHeadings[] = {"编号",  "村民小组", "姓名",     "身份证",   "手机", "银行账号（一卡通）",
                                       "开户行", "状态",     "户籍户ID", "居民ID", "备注"};
// The nth key fills the column under the nth heading, so both arrays must keep the same length and
// order; a key added without its heading shifts the columns after it.
const char* const kExportKeys[] = {"id",        "group_name", "head_name",    "id_card",     "phone", "card_no",
                                   "bank_name", "status",     "household_id", "resident_id", "remark"};

// Takes the filter by value, so dropping the household does not reach the caller. There is no
// paging here: the rows export_rows returns all go into the workbook, through the same item_of
// masking as the list.
std::vector<Json> export_items(Cursor& cur, ListFilter f) {
  f.household_id.reset();  // the export takes every household
  auto rows = head_onecards_table::export_rows(cur, f);
  for (Json& row : rows) row = item_of(std::move(row), f.plain);
  return rows;
}

workbook::WorkbookOut export_book(const std::vector<Json>& items, const RequestUser& user, const std::string& now) {
  // The display name is preferred; the username is used when it is blank.
  std::string op = !user.display_name.empty() ? user.display_name : user.username;
  workbook::SheetOut sheet;
  sheet.name = "一卡通";
  // Two rows more than the items: the title and the headings.
  sheet.rows.reserve(items.size() + 2);
  // The title row carries who exported and when inside the workbook, so a copy that is passed on
  // still tells it.
  sheet.rows.push_back({workbook::Cell::text("禾邻系统导出 · 一卡通（银行账号） · 操作人：" + op + " · " + now)});
  std::vector<workbook::Cell> headings;
  for (const char* h : kExportHeadings) headings.push_back(workbook::Cell::text(h));
  sheet.rows.push_back(std::move(headings));
  sheet.bold_row = 1;
  for (const Json& item : items) {
    std::vector<workbook::Cell> row;
    row.reserve(std::size(kExportKeys));
    for (const char* key : kExportKeys) {
      // `item` is const, and reading a const Json by a key it lacks is undefined, so each row must
      // hold all of kExportKeys. Keys that item_of does not set, such as "bank_name" and
      // "household_id", must come from export_rows.
      const Json& v = item[key];
      // null and empty text both become an empty cell; a number 0 is still written.
      bool blank = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
      row.push_back(blank ? workbook::Cell() : workbook::Cell::from_json(v));
    }
    sheet.rows.push_back(std::move(row));
  }
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return book;
}

// --- routes ---

Reply filters_route(const Services& s, Request& req) {
  // The returned user is not needed; the call stands here for the sign-in check.
  current_user(s, req);
  return with_db(s.db, filter_options);
}

Reply summary_route(const Services& s, Request& req) {
  current_user(s, req);
  return with_db(s.db, summary);
}

Reply list_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ListFilter f = list_filter(req, can_see_plain(user, online_flag(req)));
  Paging pg = paging(req, 50, 500);
  return with_db(s.db, [&](Cursor& cur) { return list_cards(cur, f, pg); });
}

Reply export_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  ListFilter f = list_filter(req, can_see_plain(user, online_flag(req)));
  auto items = with_db(s.db, [&](Cursor& cur) { return export_items(cur, f); });
  // The log entry has no record id, as an export concerns no single card, and notes just the row
  // count. `items` is still read after the workbook is built, so export_book must not take it
  // over.
  return xlsx_response(export_book(items, user, s.clock.local_now_text()), "一卡通.xlsx")
      .log({user.id, "export", "head_onecard", nullptr, "rows=" + std::to_string(items.size())});
}

Reply sync_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  // Reading the residents and creating their cards is one block under the lock, so two syncs at
  // once take turns.
  head_onecards_table::SyncResult r =
      with_write_lock(s.db, kCardsLock, head_onecards_table::add_for_living_residents);
  return Reply(Json{{"created", r.created}, {"skipped", r.skipped}})
      .log({user.id, "create", "head_onecard", nullptr,
            "sync created=" + std::to_string(r.created) + " skipped=" + std::to_string(r.skipped)});
}

Reply detail_route(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::int64_t cid = req.int_param("cid");
  bool plain = can_see_plain(user, online_flag(req));
  return with_db(s.db, [&](Cursor& cur) { return card_detail(cur, cid, plain); });
}

Reply create_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Card c = card_from(req.json());
  std::int64_t id = with_write_lock(s.db, kCardsLock, [&](Cursor& cur) { return insert_card(cur, c); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "head_onecard", id, c.head_name});
}

Reply update_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t cid = req.int_param("cid");
  Card c = card_from(req.json());
  with_write_lock(s.db, kCardsLock, [&](Cursor& cur) { update_card(cur, cid, c); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "head_onecard", cid, c.head_name});
}

Reply delete_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t cid = req.int_param("cid");
  with_write_lock(s.db, kCardsLock, [&](Cursor& cur) { delete_card(cur, cid); });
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
  // The three routes from here take the id from the path; the name `cid` must match the one the
  // handlers give to int_param.
  app.get("/api/head-cards/{cid:int}", route_to(detail_route, s));
  app.put("/api/head-cards/{cid:int}", route_to(update_route, s));
  app.del("/api/head-cards/{cid:int}", route_to(delete_route, s));
}

}  // namespace helin::head_cards
