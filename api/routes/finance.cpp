// The finance area: the gate in front of the village ledger and the
// reimbursement register, the second-PIN routes, and the ledger itself.
//
// The gate is two request dependencies. A reading route needs the clerk
// flag and an unlock token of the caller's own (X-Portal-Unlock), checked
// on every request, so the server keeps no unlock state; a writing route
// also needs a role that may write. Both run before the body is read.
//
// Money is whole cents (common/money.h): amounts are rounded to cents on
// the way in, read back as cents, and every sum and balance is a sum of
// cents. No balance is stored; each list, summary and export works all its
// figures out from one statement's read of the whole book.
#include "api/routes/finance.h"

#include "api/routes/finance_common.h"
#include "api/routes/reimbursements.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/ledger_records.h"
#include "api/register/users_table.h"
#include "api/security/account_columns.h"
#include "api/security/passwords.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/security/tokens.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/digits.h"
#include "common/money.h"
#include "common/text.h"

namespace helin::finance {

using money::Cents;

// The module's tables, made at the server's start (start_upkeep.h).
SchemaOnce finance_tables{upkeep::finance_tables};

// ---- shared helpers of the finance routes ----

// A received amount (a validated number, or null for none) as cents; null
// gives 0, a value out of range nullopt.
std::optional<Cents> money_of(const Json& v) {
  if (v.is_null()) return 0;
  if (v.is_number()) return money::from_double(v.get<double>());
  return std::nullopt;
}

// A stored amount as cents. Amounts are written with two decimals, so the
// nearest whole number of cents is the amount itself on either store. A
// value no writer of this system makes (beyond any column's range) counts 0.
Cents stored_cents(const Json& v) {
  if (v.is_string()) return money::parse(v.get<std::string>()).value_or(0);
  return money::from_stored(as_double(v)).value_or(0);
}

// A copy of `row` with its date columns as "YYYY-MM-DD" and its timestamps
// as "YYYY-MM-DD HH:MM:SS". Both stores hand dates and times over as text;
// this evens out an ISO "T" or fractional seconds a row may carry.
Json fmt_row(Json row, std::initializer_list<const char*> dates, std::initializer_list<const char*> stamps) {
  for (const char* c : dates) {
    auto it = row.find(c);
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>().size() > 10)
      *it = it->get_ref<const std::string&>().substr(0, 10);
  }
  for (const char* c : stamps) {
    auto it = row.find(c);
    if (it == row.end() || !it->is_string()) continue;
    std::string s = it->get<std::string>();
    if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
    if (s.size() > 19) s.resize(19);
    *it = std::move(s);
  }
  return row;
}

// The first day of `month` ("YYYY-MM", a real month) and of the month after
// it, or nullopt for any other text (no month filter then).
std::optional<std::pair<std::string, std::string>> month_range(const std::string& month) {
  if (month.size() != 7 || month[4] != '-') return std::nullopt;
  if (!is_digits(std::string_view(month).substr(0, 4)) || !is_digits(std::string_view(month).substr(5, 2)))
    return std::nullopt;
  int y = std::stoi(month.substr(0, 4)), m = std::stoi(month.substr(5, 2));
  // Year 0 names no month; after December 9999 there is no next month.
  if (y < 1 || m < 1 || m > 12 || (y == 9999 && m == 12)) return std::nullopt;
  int ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
  char first[16], next[16];
  std::snprintf(first, sizeof first, "%04d-%02d-01", y, m);
  std::snprintf(next, sizeof next, "%04d-%02d-01", ny, nm);
  return std::make_pair(std::string(first), std::string(next));
}

// ---- the gate ----

namespace {
constexpr const char* kNoClerk = "无报账员权限，不能使用禾邻账本/报账";
constexpr const char* kLocked = "请先二次密码登录账本/报账";
}  // namespace

// Reading routes: the clerk flag, then the caller's own unlock token.
RequestUser require_portal_finance(const Services& s, const Request& req) {
  RequestUser user = current_user(s, req);
  if (!user_can_portal_finance(user)) throw HttpError(403, kNoClerk);
  std::string token = trim_copy(req.header("X-Portal-Unlock"));
  if (token.empty() || !verify_portal_unlock_token(s, token, user)) throw HttpError(403, kLocked);
  return user;
}

// Writing routes: the reading gate, then a role that may write.
RequestUser require_portal_write(const Services& s, const Request& req) {
  RequestUser user = require_portal_finance(s, req);
  if (user.role == "viewer") throw HttpError(403, "只读账号无写权限");
  return user;
}

namespace {

// ---- second-PIN guessing limit ----

constexpr int kPinTries = 5;
constexpr auto kPinLockout = std::chrono::minutes(15);

// Wrong second PINs per user, in server memory. Each check is counted
// before its bcrypt run, under the lock, so parallel requests can never get
// more than kPinTries checks in before the lock-out; a right PIN clears the
// count.
class PinAttempts {
 public:
  explicit PinAttempts(const Clock& clock) : clock_(clock) {}

  // Takes one try for `user`; false while the user is locked out or while
  // the tries in flight would make up the whole allowance.
  bool begin(std::int64_t user) {
    std::lock_guard<std::mutex> lock(mu_);
    State& st = users_[user];
    if (st.locked_until) {
      if (clock_.now() < *st.locked_until) return false;
      st.locked_until.reset();
      st.failures = 0;
    }
    if (st.failures + st.running >= kPinTries) return false;
    ++st.running;
    return true;
  }

  // Ends a try that begin() allowed; true when this wrong PIN locked the
  // user out.
  bool finish(std::int64_t user, bool right) {
    std::lock_guard<std::mutex> lock(mu_);
    State& st = users_[user];
    --st.running;
    bool locked_now = false;
    if (right) {
      st.failures = 0;
      st.locked_until.reset();
    } else if (++st.failures >= kPinTries) {
      locked_now = !st.locked_until;
      st.locked_until = clock_.now() + kPinLockout;
    }
    if (st.failures == 0 && st.running == 0 && !st.locked_until) users_.erase(user);
    return locked_now;
  }

 private:
  struct State {
    int failures = 0;
    int running = 0;
    std::optional<Clock::time_point> locked_until;
  };
  const Clock& clock_;
  std::mutex mu_;
  std::unordered_map<std::int64_t, State> users_;
};

// Ends every unlock token the user holds: they carry the PIN version they
// were made under (tokens.h).
void raise_pin_version(const Services& s, std::int64_t user_id) {
  with_db(s.db, [&](Cursor& cur) { users_table::raise_pin_version(cur, user_id); });
}

// Checks `pin` against the caller's stored hash within the guessing limit:
// 429 while locked out, else whether the PIN is right. The wrong PIN that
// locks the user out also ends the unlock tokens already handed out: a
// lock-out means someone is guessing, perhaps with one of them at hand.
bool pin_matches(const Services& s, PinAttempts& attempts, const RequestUser& user, const std::string& pin) {
  if (!attempts.begin(user.id)) throw HttpError(429, "二次密码错误次数过多，请15分钟后再试");
  bool right = false;
  try {
    right = verify_password(pin, user.portal_pin_hash);
  } catch (...) {
    if (attempts.finish(user.id, false)) raise_pin_version(s, user.id);
    throw;
  }
  if (attempts.finish(user.id, right)) raise_pin_version(s, user.id);
  return right;
}

// ---- second-PIN routes ----

const Schema PortalPinIn = {
    text("pin"),
};
const Schema PortalSetPinIn = {
    text("pin"),
    text("old_pin"),
};

std::string trimmed(const Json& rec, const char* field) { return trim_copy(as_text(rec[field])); }

Json auth_status(const Services& s, const RequestUser& user) {
  return {{"can_access", user_can_portal_finance(user)}, {"has_portal_pin", user.has_portal_pin},
          {"unlocked", false}};
}

Reply unlock(const Services& s, PinAttempts& attempts, const RequestUser& user, const Json& body) {
  if (!user_can_portal_finance(user)) throw HttpError(403, "无报账员权限");
  std::string pin = trimmed(body, "pin");
  if (pin.empty()) throw HttpError(400, "请输入二次密码");
  if (!user.has_portal_pin) throw HttpError(400, "尚未设置二次密码，请先由管理员设置或本人首次设置");
  if (!pin_matches(s, attempts, user, pin)) throw HttpError(400, "二次密码错误");
  Json reply = {{"unlock_token", create_portal_unlock_token(s, user)}, {"expires_hours", 4}};
  return Reply(std::move(reply)).log({user.id, "portal_unlock", "portal", user.id, "账本报账二次登录"});
}

Reply set_pin(const Services& s, PinAttempts& attempts, const RequestUser& user, const Json& body) {
  if (user.role != "admin" && !user_can_portal_finance(user)) throw HttpError(403, "无报账员权限，无法设置二次密码");
  std::string pin = trimmed(body, "pin");
  if (utf8_length(pin) < 4) throw HttpError(400, "二次密码至少4位");
  check_new_password(pin, "pin");  // bcrypt would cut a longer one at 72 bytes
  if (user.has_portal_pin) {
    std::string old_pin = trimmed(body, "old_pin");
    if (old_pin.empty() || !pin_matches(s, attempts, user, old_pin)) throw HttpError(400, "请填写正确的原二次密码");
  }
  std::string hash;
  try {
    hash = hash_password(pin);  // slow: before the block, not inside it
  } catch (const std::invalid_argument& e) {
    throw HttpError(400, e.what());  // a NUL character, which bcrypt would cut the PIN at
  }
  // A new PIN ends the unlock tokens made under the old one.
  with_db(s.db, [&](Cursor& cur) { users_table::set_pin(cur, user.id, hash); });
  return Reply(Json{{"ok", true}}).log({user.id, "set_portal_pin", "user", user.id, "设置二次密码"});
}

// ---- the ledger ----

// Amounts are bounded by the MySQL column, so an amount too large answers
// 422 on both stores rather than failing the insert on one of them.
const Schema LedgerIn = {
    text("type").defaults_to("expense"),
    number("amount").defaults_to(0).at_most(money::to_double(money::kColumnMax)),
    date("record_date"),
    text("note"),
};

constexpr size_t kNoteChars = 255;
constexpr size_t kLogNoteChars = 80;

using LedgerEntry = ledger_records::Entry;

// A validated, checked entry of an add or change body.
LedgerEntry ledger_entry(const Json& body) {
  Json v = validate(body, LedgerIn);
  LedgerEntry e;
  e.type = as_text(v["type"]) == "income" ? "income" : "expense";
  std::optional<Cents> amount = money_of(v["amount"]);
  if (!amount || *amount <= 0) throw HttpError(400, "金额必须大于 0");
  e.amount = *amount;
  e.note = utf8_prefix(trimmed(v, "note"), kNoteChars);
  if (e.note.empty()) throw HttpError(400, "请填写摘要");
  if (!v["record_date"].is_string()) throw HttpError(400, "请填写有效日期");
  e.record_date = v["record_date"].get<std::string>();
  return e;
}

std::int64_t add_entry(Cursor& cur, const LedgerEntry& e, std::int64_t user_id) {
  return ledger_records::insert(cur, e, user_id);
}

void change_entry(Cursor& cur, std::int64_t rid, const LedgerEntry& e) {
  if (!ledger_records::update(cur, rid, e)) throw HttpError(404, "记录不存在");
}

void delete_entry(Cursor& cur, std::int64_t rid) {
  if (!ledger_records::remove(cur, rid)) throw HttpError(404, "记录不存在");
}

// The three filters shared by the summary, the list and the export.
using LedgerFilters = ledger_records::Filter;

// How a route reads `type`: the summary also takes the two words with
// blanks around them; the list and the export only the words themselves,
// any other text (" income" too) filtering nothing.
enum class LedgerTypeReading { exact, trimmed };

LedgerFilters ledger_filters(const Request& req, LedgerTypeReading reading) {
  LedgerFilters f;
  f.month = query_text(req, "month");
  f.range = month_range(f.month);
  std::string type = reading == LedgerTypeReading::trimmed ? query_text(req, "type") : req.query_or("type", "");
  if (type == "income" || type == "expense") f.type = type;
  f.q = query_text(req, "q");
  return f;
}

bool is_income(const Json& row) { return as_text(row["type"]) == "income"; }

struct BookLine {
  Json row;
  Cents amount = 0;
  Cents balance = 0;  // of the whole book after this entry
};

// The entries that pass the filters, highest id first, each with the
// balance of the whole book after it. The balance follows the order of
// entry (id), and a filter never changes it.
std::vector<BookLine> read_book(Cursor& cur, const LedgerFilters& f) {
  std::vector<Json> rows = ledger_records::book_rows(cur, f);
  std::vector<BookLine> lines;
  Cents balance = 0;
  for (Json& row : rows) {
    Cents amount = stored_cents(row["amount"]);
    balance = money::add(balance, is_income(row) ? amount : -amount);
    if (as_int(row["hit"]) != 1) continue;
    row.erase("hit");
    lines.push_back({std::move(row), amount, balance});
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

Json list_json(std::vector<BookLine> lines) {
  Json items = Json::array();
  for (BookLine& l : lines) {
    Json item = fmt_row(std::move(l.row), {"record_date"}, {"created_at", "updated_at"});
    item["amount"] = money::to_double(l.amount);
    item["running_balance"] = money::to_double(l.balance);
    items.push_back(std::move(item));
  }
  size_t n = items.size();
  return {{"items", std::move(items)}, {"total", n}};
}

struct Tally {
  Cents income = 0, expense = 0;
  std::int64_t count = 0;

  void add(bool income_entry, Cents amount) {
    (income_entry ? income : expense) = money::add(income_entry ? income : expense, amount);
    ++count;
  }
  Json json() const {
    return {{"income", money::to_double(income)},
            {"expense", money::to_double(expense)},
            {"balance", money::to_double(money::add(income, -expense))},
            {"count", count}};
  }
};

// The whole book, the month's entries and the filtered entries, tallied
// from one read.
Json ledger_summary(Cursor& cur, const LedgerFilters& f) {
  Tally total, month, filtered;
  for (Json& row : ledger_records::tally_rows(cur, f)) {
    bool income = is_income(row);
    Cents amount = stored_cents(row["amount"]);
    total.add(income, amount);
    if (as_int(row["in_month"]) == 1) month.add(income, amount);
    if (as_int(row["in_filter"]) == 1) filtered.add(income, amount);
  }
  // An empty month text means the whole book (as does one that names no month).
  return {{"total", total.json()}, {"month", (f.month.empty() ? total : month).json()}, {"filtered", filtered.json()}};
}

// RFC 4180: quoted only when the field holds a comma, a quote or a line
// break. A field that a spreadsheet would take for a formula (it begins with
// "=", "+", "-", "@", a tab or a carriage return) is quoted too and opened
// with "'", so opening the export never runs a note someone typed.
void append_csv_field(std::string& out, const std::string& field) {
  const bool formula = !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
  if (!formula && field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string ledger_csv(const std::vector<BookLine>& lines) {
  std::string out = "\xEF\xBB\xBF";
  out += "编号,类型,日期,摘要,金额,流水结余\r\n";
  for (const BookLine& l : lines) {
    out += as_text(l.row["id"]);
    out += is_income(l.row) ? ",收入," : ",支出,";
    append_csv_field(out, as_text(l.row["record_date"]).substr(0, 10));
    out += ',';
    append_csv_field(out, as_text(l.row["note"]));
    out += ',';
    out += money::format(l.amount);
    out += ',';
    out += money::format(l.balance);
    out += "\r\n";
  }
  return out;
}

// ---- routes ----

Reply status_route(const Services& s, Request& req) { return auth_status(s, current_user(s, req)); }

Reply summary_route(const Services& s, Request& req) {
  require_portal_finance(s, req);
  LedgerFilters f = ledger_filters(req, LedgerTypeReading::trimmed);
  return with_db(s.db, [&](Cursor& cur) { return ledger_summary(cur, f); });
}

Reply records_route(const Services& s, Request& req) {
  require_portal_finance(s, req);
  LedgerFilters f = ledger_filters(req, LedgerTypeReading::exact);
  return list_json(with_db(s.db, [&](Cursor& cur) { return read_book(cur, f); }));
}

Reply add_record_route(const Services& s, Request& req) {
  RequestUser user = require_portal_write(s, req);
  LedgerEntry e = ledger_entry(req.json());
  std::int64_t id = with_db(s.db, [&](Cursor& cur) { return add_entry(cur, e, user.id); });
  return Reply(Json{{"id", id}}).log({user.id, "create", "ledger_records", id, utf8_prefix(e.note, kLogNoteChars)});
}

Reply change_record_route(const Services& s, Request& req) {
  RequestUser user = require_portal_write(s, req);
  std::int64_t rid = req.int_param("rid");
  LedgerEntry e = ledger_entry(req.json());
  with_db(s.db, [&](Cursor& cur) { change_entry(cur, rid, e); });
  return Reply(Json{{"ok", true}}).log({user.id, "update", "ledger_records", rid, utf8_prefix(e.note, kLogNoteChars)});
}

Reply delete_record_route(const Services& s, Request& req) {
  RequestUser user = require_portal_write(s, req);
  std::int64_t rid = req.int_param("rid");
  with_db(s.db, [&](Cursor& cur) { delete_entry(cur, rid); });
  return Reply(Json{{"ok", true}}).log({user.id, "delete", "ledger_records", rid, ""});
}

// The second-PIN guessing counts, kept by the App for as long as it serves:
// route_to holds its contexts by reference.
struct PinCounts {
  std::unique_ptr<PinAttempts> attempts;
};

Reply unlock_route(const Services& s, const PinCounts& counts, Request& req) {
  RequestUser user = current_user(s, req);
  return unlock(s, *counts.attempts, user, validate(req.json(), PortalPinIn));
}

Reply set_pin_route(const Services& s, const PinCounts& counts, Request& req) {
  RequestUser user = current_user(s, req);
  return set_pin(s, *counts.attempts, user, validate(req.json(), PortalSetPinIn));
}

Reply export_route(const Services& s, Request& req) {
  require_portal_finance(s, req);
  LedgerFilters f = ledger_filters(req, LedgerTypeReading::exact);
  std::vector<BookLine> lines = with_db(s.db, [&](Cursor& cur) { return read_book(cur, f); });
  return Reply::bytes(ledger_csv(lines), "text/csv; charset=utf-8", "ledger.csv");
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  PinCounts& counts = app.state<PinCounts>();
  if (!counts.attempts) counts.attempts = std::make_unique<PinAttempts>(s.clock);
  app.get("/api/portal/auth/status", route_to(status_route, s));
  app.post("/api/portal/auth/unlock", route_to(unlock_route, s, counts), kMaxJsonBody);
  app.post("/api/portal/auth/set-pin", route_to(set_pin_route, s, counts), kMaxJsonBody);
  app.get("/api/portal/ledger/summary", route_to(summary_route, s));
  app.get("/api/portal/ledger/records", route_to(records_route, s));
  app.post("/api/portal/ledger/records", route_to(add_record_route, s));
  app.put("/api/portal/ledger/records/{rid:int}", route_to(change_record_route, s));
  app.del("/api/portal/ledger/records/{rid:int}", route_to(delete_record_route, s));
  app.get("/api/portal/ledger/export.csv", route_to(export_route, s));
  // The reimbursement register, behind the same gate.
  reimburse::register_routes(app, services);
}

}  // namespace helin::finance
