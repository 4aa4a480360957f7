/*
 * Keeps the insurance check's captured persons and page rows in an SQLite file, and reads them
 * back as listings, details and an exported workbook. PAGE_SPECS drives it: the page tables, their
 * INSERT and SELECT texts, the row filter and the sheets are built from its keys and columns. A
 * public call that touches the store opens its own StoreDb, which puts the schema in place, and,
 * apart from ensure_schema, works inside one transaction through in_store. Captured rows pass
 * normalize_page_rows before save_page_in replaces the person's old ones. SQLite errors leave as
 * CaptureError. The preferences are separate, in a small JSON file.
 */
#include "client/yibao/yibao_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <type_traits>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "client/app/sqlite_db.h"
#include "client/net/client_log.h"
#include "common/config_file.h"
#include "common/platform/folders.h"
#include "common/platform/private_files.h"
#include "common/platform/temp_files.h"
#include "common/text.h"
#include "common/utf8_text.h"
#include "common/workbook.h"

namespace helin::client::yibao {

// The order of the pages is part of the contract: kRowIndexes, and count_fields and picked in
// ListedPersons::summarize, are matched to it by position. The column names serve as headings
// looked for in the page, as SQL column names and as keys of the row records, so a change here
// reaches all three.
const std::vector<PageSpec> PAGE_SPECS = {
    {"insure",
     {"参保信息", "人员参保信息"},
     "参保信息",
     "yibao_insure_row",
     {"险种名称", "人员类型", "人员参保状态", "参保地", "参保开始时间", "暂停参保时间", "参保单位编号", "参保单位"}},
    {"resident_fee",
     {"居民缴费信息", "居民缴费"},
     "居民缴费信息",
     "yibao_resident_fee_row",
     {"医保区划", "乡镇医保区划", "基层医保区划", "人员类别", "特殊身份", "缴费状态", "费款所属期",
      "对应费款所属期起始", "对应费款所属期结束", "个人实缴金额", "财政补助金额", "其他金额", "缴费时间"}},
    {"national_insure",
     {"全国参保信息", "全国参保"},
     "全国参保信息",
     "yibao_national_insure_row",
     {"单位编号", "单位名称", "险种类型", "统筹区", "首次参保年月", "本次参保日期", "暂停参保日期", "人员类型",
      "参保状态"}},
};

// Built from PAGE_SPECS during static initialization, so it has to stay below it in this same
// source file, where definitions are initialized from top to bottom.
const std::map<std::string, std::vector<std::string>> PAGE_HEADERS = [] {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& page : PAGE_SPECS) out[page.key] = page.columns;
  return out;
}();

// A page listed here keeps only the rows whose status column reads as normal
// (normalize_page_rows). resident_fee has no entry, so its rows are kept whatever their payment
// status. auto_capture_js hands the same columns to the page script.
const std::map<std::string, std::string> PAGE_STATUS_COL = {
    {"insure", "人员参保状态"},
    {"national_insure", "参保状态"},
};

// The pointer leads into PAGE_SPECS itself and stays good for the life of the program. One page
// has one address, which lets export_selected find repeats by comparing pointers.
const PageSpec* find_page(std::string_view key) {
  for (const auto& page : PAGE_SPECS)
    if (page.key == key) return &page;
  return nullptr;
}

namespace {

// The index names of the page tables, in PAGE_SPECS order.
constexpr const char* kRowIndexes[] = {"idx_yibao_insure_pid", "idx_yibao_fee_pid", "idx_yibao_nat_pid"};
// The order matters: person_record reads the values by position, expects the integer id first, and
// list_persons_by_id_card takes the status from position 6.
constexpr const char* kPersonColumns[] = {"id",     "resident_id", "name",       "id_card", "group_name",
                                          "phone",  "status",      "captured_at", "updated_at", "note"};
// How long SQLite keeps retrying a locked store before it reports busy; the calling thread is
// blocked for that time.
constexpr int kBusyTimeoutMs = 30000;

// Local time in a fixed-width form, so that comparing two of these texts also compares their
// times, as long as the local clock is not set back.
std::string now_text() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// A value as text: a string as it is, null as "", anything else as its JSON
// text. Malformed UTF-8 never throws here: it becomes U+FFFD.
std::string value_text(const Record& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_null()) return "";
  // Numbers and booleans take this path: 380 becomes "380" and true becomes "true", so a cell that
  // was not posted as a string can still be stored as text.
  return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

// Takes out the ASCII space alone; tabs and full-width spaces stay. Working byte by byte cannot
// split a UTF-8 character, since the byte 0x20 never occurs inside one.
std::string without_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// "" for "" and "%", "_" and "\" escaped for LIKE ... ESCAPE '\'.
std::string like_pattern(const std::string& needle) {
  std::string out = "%";
  // A wildcard typed by the user is to be matched literally: "a_b" becomes "%a\_b%", which finds
  // "a_b" but not "axb".
  for (char c : needle) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// A failure of the store, told in the system's own words; SQLite's own
// text goes to the client's log.
[[noreturn]] void capture_store_failure(int code, const std::string& library_text) {
  client_log("医保收录库出错：" + library_text);
  // The low byte of an extended SQLite code is its primary code. SQLITE_BUSY_SNAPSHOT, 517, gives
  // 5, which is SQLITE_BUSY, so the variants of an error share one message.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw CaptureError("医保收录库正忙，请稍后重试");
    case SQLITE_FULL:
      throw CaptureError("磁盘空间不足，医保收录库无法写入");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      throw CaptureError("医保收录库无法打开或写入，请检查数据文件夹的权限");
    default:
      throw CaptureError("医保收录库读写失败");
  }
}

// Turns a failure of SQLite inside `body` into the store's own words.
template <class Body>
auto in_store_words(Body&& body) {
  // Only SqliteError is translated. A CaptureError thrown by the body itself, such as the one for
  // a blank ID number, passes through with its own text.
  try {
    return body();
  } catch (const SqliteError& e) {
    capture_store_failure(e.code(), e.what());
  }
}

// Runs `body` inside a transaction of `db`: committed when it returns,
// rolled back when it throws. Writers take the write lock at the start, so
// two writers queue on the busy wait instead of failing each other.
template <class Body>
auto in_transaction(SqliteDb& db, bool write, Body&& body) {
  // A plain BEGIN takes no lock until the first SELECT; from then on the reads of the body see one
  // state of the store, so a listing and its summaries agree even if another connection writes in
  // between.
  db.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  try {
    // A void result cannot be held in a variable while COMMIT runs, so bodies without a result,
    // like the one in export_selected, need a branch of their own.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      db.exec("COMMIT");
    } else {
      auto result = body();
      // COMMIT stays inside the try: if it fails, the transaction is rolled back and the caller
      // gets the error instead of a result that was never stored.
      db.exec("COMMIT");
      return result;
    }
  } catch (...) {
    // The raw call is used and its result ignored, because SQLite may already have ended the
    // transaction after some errors. A failing ROLLBACK must not take the place of the exception
    // being passed on.
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Quotes inside the name are not doubled, so this is for the fixed column names of PAGE_SPECS and
// not for outside text.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Runs for each new connection, and IF NOT EXISTS makes the repeat harmless. It also means that an
// existing table is left as it is: a column added to PAGE_SPECS does not appear in a store made
// earlier unless it is altered separately.
void create_schema(SqliteDb& db) {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS yibao_person ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, resident_id TEXT, name TEXT, id_card TEXT NOT NULL UNIQUE, "
      "group_name TEXT, phone TEXT, status TEXT NOT NULL DEFAULT '待查', captured_at TEXT, updated_at TEXT, "
      "note TEXT DEFAULT '');"
      "CREATE INDEX IF NOT EXISTS idx_yibao_person_id_card ON yibao_person(id_card);";
  // The index i pairs a page with its name in kRowIndexes, so a further page needs a further name
  // there, or this reads past the end of the array.
  for (std::size_t i = 0; i < PAGE_SPECS.size(); ++i) {
    const auto& page = PAGE_SPECS[i];
    sql += "CREATE TABLE IF NOT EXISTS " + page.table +
           " (id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "person_id INTEGER NOT NULL REFERENCES yibao_person(id) ON DELETE CASCADE, "
           "row_no INTEGER NOT NULL DEFAULT 0";
    for (const auto& column : page.columns) sql += ", " + quoted(column) + " TEXT";
    sql += ", row_json TEXT);";
    sql += std::string("CREATE INDEX IF NOT EXISTS ") + kRowIndexes[i] + " ON " + page.table + "(person_id);";
  }
  db.exec(sql);
}

// A connection to the store, owner-only, whose schema is in place.
struct StoreDb : SqliteDb {
  // NOMUTEX leaves out SQLite's own locking of the connection, so one connection must not be used
  // by two threads at once. in_store keeps to this by opening a new one for each call.
  StoreDb() : SqliteDb(store_path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX) {
    // Done after the base class has opened the database, since that open is what creates the file
    // on first use.
    platform::make_private_file(store_path());
    // Set before create_schema, so that the schema statements too wait for another connection's
    // write instead of failing at once.
    busy_timeout(kBusyTimeoutMs);
    // SQLite keeps this setting per connection and ignores it inside a transaction, so it is made
    // here, before in_transaction begins one. Without it, ON DELETE CASCADE and the check of
    // person_id have no effect.
    exec("PRAGMA foreign_keys = ON");
    create_schema(*this);
  }
};

// Runs `body(db)` on a new connection to the store inside a transaction
// (see in_transaction), SQLite's failures told in the store's words.
template <class Body>
auto in_store(bool write, Body&& body) {
  // The connection is opened inside in_store_words, so a failure to open is reported like any
  // other. It closes when the lambda ends, so the body must not return anything that still refers
  // to db.
  return in_store_words([&] {
    StoreDb db;
    return in_transaction(db, write, [&] { return body(db); });
  });
}

// The trimmed ID number decides between update and insert. An update overwrites the other four
// person fields with whatever `person` holds, blank or not. Without a status, a known person keeps
// the present one and a new person starts as STATUS_PENDING.
long long upsert_in(SqliteDb& db, const PersonIn& person, const std::optional<std::string>& status) {
  const std::string id_card = trim_unicode(person.id_card);
  if (id_card.empty()) throw CaptureError("缺少身份证号");
  const std::string now = now_text();
  SqliteStatement find(db, "SELECT id FROM yibao_person WHERE id_card = ?");
  find.bind(1, id_card);
  // Looking up first and writing afterwards is sound because callers hold the write lock from
  // BEGIN IMMEDIATE: no other connection can add the same ID number in between.
  if (find.step()) {
    const long long id = find.integer(0);
    SqliteStatement update(db, status ? "UPDATE yibao_person SET resident_id = ?, name = ?, group_name = ?, phone = ?, "
                             "updated_at = ?, status = ? WHERE id = ?"
                           : "UPDATE yibao_person SET resident_id = ?, name = ?, group_name = ?, phone = ?, "
                             "updated_at = ? WHERE id = ?");
    update.bind(1, person.resident_id).bind(2, person.name).bind(3, person.group_name).bind(4, person.phone);
    update.bind(5, now);
    // The two UPDATE texts number their last parameters differently: with a status it is 6 and the
    // id is 7, without one the id moves up to 6.
    if (status) update.bind(6, *status).bind(7, id);
    else update.bind(6, id);
    update.run();
    return id;
  }
  SqliteStatement insert(db,
              "INSERT INTO yibao_person (resident_id, name, id_card, group_name, phone, status, updated_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, person.resident_id).bind(2, person.name).bind(3, id_card).bind(4, person.group_name);
  insert.bind(5, person.phone).bind(6, status.value_or(STATUS_PENDING)).bind(7, now);
  insert.run();
  // The id column is an INTEGER PRIMARY KEY, which in SQLite is the rowid itself.
  return db.last_insert_rowid();
}

// For page keys handed in by callers, where an unknown one is an error; export_selected uses
// find_page instead, because it skips unknown keys.
const PageSpec& page_or_throw(std::string_view key) {
  const PageSpec* page = find_page(key);
  if (!page) throw CaptureError("未知页签: " + std::string(key));
  return *page;
}

// Replaces the person's rows of one page rather than adding to them, and returns the number kept.
// With no usable rows the page is emptied and the person is still marked as captured. It has to
// run inside a write transaction, or a failure halfway would lose the old rows.
int save_page_in(SqliteDb& db, long long person_id, const PageSpec& page, const Record& rows) {
  const auto kept = normalize_page_rows(page.key, rows);
  SqliteStatement clear(db, "DELETE FROM " + page.table + " WHERE person_id = ?");
  clear.bind(1, person_id).run();
  std::string sql = "INSERT INTO " + page.table + " (person_id, row_no";
  std::string marks = "?, ?";
  for (const auto& column : page.columns) {
    sql += ", " + quoted(column);
    marks += ", ?";
  }
  sql += ", row_json) VALUES (" + marks + ", ?)";
  SqliteStatement insert(db, sql);
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const Record& row = kept[n];
    // A statement that has been stepped must be reset before SQLite accepts new bindings, so one
    // prepared INSERT can serve all the rows.
    insert.reset();
    insert.bind(1, person_id).bind(2, static_cast<long long>(n));
    // Parameters 1 and 2 are the person and the row number. For insure, with eight columns, the
    // values take 3 to 10 and row_json takes 11. get_ref relies on normalize_page_rows having put
    // a string under every column.
    int index = 3;
    for (const auto& column : page.columns) insert.bind(index++, row[column].get_ref<const std::string&>());
    insert.bind(index, row.dump(-1, ' ', false, Record::error_handler_t::replace));
    insert.run();
  }
  const std::string now = now_text();
  SqliteStatement mark(db, "UPDATE yibao_person SET updated_at = ?, captured_at = ?, status = ? WHERE id = ?");
  mark.bind(1, now).bind(2, now).bind(3, std::string(STATUS_CAPTURED)).bind(4, person_id).run();
  return static_cast<int>(kept.size());
}

// The statement must stand on a row and select the columns of person_select(), in that order. The
// id stays an integer; the other fields become text.
Record person_record(const SqliteStatement& stmt) {
  Record person = Record::object();
  person["id"] = stmt.integer(0);
  for (int i = 1; i < static_cast<int>(std::size(kPersonColumns)); ++i) person[kPersonColumns[i]] = stmt.text(i);
  return person;
}

std::string person_select() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(kPersonColumns); ++i) sql += (i ? ", " : "") + std::string(kPersonColumns[i]);
  return sql + " FROM yibao_person";
}

// Reads persons with their rows of every page, the four statements made
// once for any number of persons (an export reads a thousand).
class DetailReader {
 public:
  // The statements belong to db, so a reader must not outlive the connection; its users here keep
  // it inside the body given to in_store.
  explicit DetailReader(SqliteDb& db) : find_(db, person_select() + " WHERE id = ?") {
    for (const auto& page : PAGE_SPECS) {
      std::string sql = "SELECT row_no";
      for (const auto& column : page.columns) sql += ", " + quoted(column);
      sql += " FROM " + page.table + " WHERE person_id = ? ORDER BY row_no, id";
      rows_.push_back(std::make_unique<SqliteStatement>(db, sql));
    }
  }

  // {"person", "pages"}; an empty object for an unknown id.
  Record read(long long person_id) {
    find_.reset();
    find_.bind(1, person_id);
    if (!find_.step()) return Record::object();
    Record out = Record::object();
    out["person"] = person_record(find_);
    // Every page gets an entry, an empty array when it has no rows. export_selected counts on that
    // when it looks pages up without checking.
    Record pages = Record::object();
    for (std::size_t p = 0; p < PAGE_SPECS.size(); ++p) {
      const auto& page = PAGE_SPECS[p];
      SqliteStatement& rows = *rows_[p];
      rows.reset();
      rows.bind(1, person_id);
      Record list = Record::array();
      while (rows.step()) {
        Record row = Record::object();
        row["row_no"] = rows.integer(0);
        // The offset of 1 skips row_no, which stands first in the SELECT.
        for (std::size_t c = 0; c < page.columns.size(); ++c) row[page.columns[c]] = rows.text(static_cast<int>(c) + 1);
        list.push_back(std::move(row));
      }
      pages[page.key] = std::move(list);
    }
    out["pages"] = std::move(pages);
    return out;
  }

 private:
  SqliteStatement find_;
  std::vector<std::unique_ptr<SqliteStatement>> rows_;
};

Record detail_in(SqliteDb& db, long long person_id) { return DetailReader(db).read(person_id); }

// The order of every listing: "待查" first, then "已收录", then others, each
// by id; listing_rank is the same rank for a status read.
constexpr const char* kListingOrder = "CASE status WHEN '待查' THEN 0 WHEN '已收录' THEN 1 ELSE 2 END, id";
// Has to give the same ranks as the CASE in kListingOrder, or the two listing functions would
// order the same persons differently.
int listing_rank(const std::string& status) { return status == STATUS_PENDING ? 0 : status == STATUS_CAPTURED ? 1 : 2; }

// Listed persons and their summary fields. The summaries come from one pass
// over each page table (a listing of every person, where any index would
// cost more), or from each person's rows by the person_id index (a few
// persons of a large store, whose time then follows the persons asked for).
struct ListedPersons {
  std::vector<Record> out;
  // Leads from a person's id to the position in `out`. The positions stay valid because persons
  // are only appended and never moved about until the list is handed over.
  std::unordered_map<long long, std::size_t> at;

  // Appends a person_record().
  void add(Record person) {
    const long long id = person["id"].get<long long>();
    // The summary fields get their defaults here, so a person without any page rows still carries
    // the full set of fields.
    for (const char* field : {"insure_status", "person_type", "insure_place", "fee_periods", "personal_pay",
                              "fiscal_sub", "national_status", "national_unit"})
      person[field] = "";
    person["insure_rows"] = 0;
    person["fee_rows"] = 0;
    person["national_rows"] = 0;
    // out.size() is the position the person is about to take, so this must come before the
    // push_back. Ids are expected to be distinct; a repeated one would keep its first position.
    at.emplace(id, out.size());
    out.push_back(std::move(person));
  }

  // Fills the summary fields of every person added: the first rows by
  // (row_no, id) and the counts of each page, without a sort.
  void summarize(SqliteDb& db, bool by_person) {
    if (out.empty()) return;
    struct First {
      long long row_no = 0, id = 0;
      std::vector<std::string> values;
    };
    // Strict order by row_no, then by id. Two rows with row_no 0 are told apart by the smaller id,
    // which agrees with the ORDER BY of DetailReader.
    auto before = [](long long row_no, long long id, const First& f) {
      return row_no < f.row_no || (row_no == f.row_no && id < f.id);
    };
    const char* count_fields[] = {"insure_rows", "fee_rows", "national_rows"};
    // In PAGE_SPECS order, like count_fields. The position inside each list is what first[0],
    // first[1] and first[2] refer to further down, so both must change together.
    const std::vector<std::vector<std::string>> picked = {
        {"人员参保状态", "人员类型", "参保地"},
        {"费款所属期", "个人实缴金额", "财政补助金额"},
        {"参保状态", "单位名称"},
    };
    for (std::size_t p = 0; p < PAGE_SPECS.size(); ++p) {
      std::string select = "SELECT person_id, row_no, id";
      for (const auto& column : picked[p]) select += ", " + quoted(column);
      SqliteStatement rows(db, select + " FROM " + PAGE_SPECS[p].table + (by_person ? " WHERE person_id = ?" : ""));
      const std::size_t keep = p == 1 ? 3 : 1;  // three fee periods, one row elsewhere
      std::vector<std::vector<First>> firsts(out.size());
      std::vector<long long> counts(out.size(), 0);
      auto take_rows = [&] {
        while (rows.step()) {
          const auto it = at.find(rows.integer(0));
          // A pass over the whole table also meets rows of persons that the search or status
          // filter left out; they are skipped here.
          if (it == at.end()) continue;
          const std::size_t i = it->second;
          ++counts[i];
          const long long row_no = rows.integer(1), id = rows.integer(2);
          auto& best = firsts[i];
          // Once the short list is full, a row that does not come before its last entry cannot get
          // in, so its texts are not even read. It has been counted above.
          if (best.size() == keep && !before(row_no, id, best.back())) continue;
          First f{row_no, id, {}};
          for (std::size_t c = 0; c < picked[p].size(); ++c) f.values.push_back(rows.text(static_cast<int>(c) + 3));
          // Inserting in place keeps the list sorted. With row numbers 0, 2 and 5 held and keep at
          // 3, a row 1 goes in before 2, and 5 drops off the end.
          auto pos = std::find_if(best.begin(), best.end(), [&](const First& b) { return before(row_no, id, b); });
          best.insert(pos, std::move(f));
          if (best.size() > keep) best.pop_back();
        }
      };
      if (by_person) {
        // The order of this unordered map does not matter, since take_rows files each row under
        // the person's own position.
        for (const auto& [person_id, i] : at) {
          rows.reset();
          rows.bind(1, person_id);
          take_rows();
        }
      } else {
        take_rows();
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        Record& person = out[i];
        person[count_fields[p]] = counts[i];
        if (firsts[i].empty()) continue;
        const auto& first = firsts[i].front().values;
        if (p == 0) {
          person["insure_status"] = first[0];
          person["person_type"] = first[1];
          person["insure_place"] = first[2];
        } else if (p == 1) {
          std::string periods;
          // Blank periods are left out of the text but still use up one of the three places. The
          // two amounts below come from the first row alone, not from a sum.
          for (const auto& f : firsts[i]) {
            if (f.values[0].empty()) continue;
            if (!periods.empty()) periods += "、";
            periods += f.values[0];
          }
          person["fee_periods"] = periods;
          person["personal_pay"] = first[1];
          person["fiscal_sub"] = first[2];
        } else {
          person["national_status"] = first[0];
          person["national_unit"] = first[1];
        }
      }
    }
  }
};

// A value as a whole number the way the preferences mean it: integers as
// they are, other finite numbers cut toward zero, booleans as 1/0, text that
// is an optionally signed run of digits (blanks around allowed).
std::optional<long long> prefs_whole_number(const Record& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? std::numeric_limits<long long>::max()
               : static_cast<long long>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // Cutting a double outside the range of long long to an integer is undefined in C++, so large
    // values are pinned to the limits first. Inside the bounds the cast cuts toward zero: -2.7
    // gives -2.
    if (d >= 1e18) return std::numeric_limits<long long>::max();
    if (d <= -1e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim_copy(value.get<std::string>());
  // Skips one sign. An empty text or a bare "-" then leaves nothing to read and gives no value, as
  // does "3.5" because of its point; "+5" gives 5.
  std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start >= text.size() || text.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
  // Eighteen digits always fit a long long, so std::stoll below cannot throw for range; longer
  // runs are pinned to the limit on the side of their sign.
  if (text.size() - start > 18) return text[0] == '-' ? std::numeric_limits<long long>::min()
                                                        : std::numeric_limits<long long>::max();
  return std::stoll(text);
}

// The range 1 to 100 also makes the narrowing to int lossless, whatever prefs_whole_number
// returned.
int clamp_batch(long long n) { return static_cast<int>(std::clamp<long long>(n, 1, 100)); }

bool is_web_address(const std::string& url) {
  std::string head;
  for (char c : url.substr(0, 8)) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.rfind("https://", 0) == 0) return url.size() > 8;
  if (head.rfind("http://", 0) == 0) return url.size() > 7;
  return false;
}

}  // namespace

std::filesystem::path store_path() { return platform::data_dir() / "yibao_capture.db"; }
std::filesystem::path check_prefs_path() { return platform::data_dir() / "yibao_check_prefs.json"; }

std::string DEFAULT_QUERY_URL() {
  const std::string host = trim_copy(config_setting(PORTAL_HOST_SETTING));
  // Only a plain host name (with an optional port) makes the address: the
  // setting is pasted into a URL the embedded browser opens.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") !=
                          std::string::npos)
    return "";
  return "https://" + host + QUERY_PATH;
}

// "暂停" overrules "正常" when both occur, so "正常（暂停）" is not normal, while "正常参保" and "正 常" are. A
// blank status counts as not normal.
bool _is_normal_insure_status(std::string_view value) {
  const std::string text = without_spaces(value);
  if (text.empty() || text.find("暂停") != std::string::npos) return false;
  return text.find("正常") != std::string::npos;
}

// Turns posted rows into records that hold each column of the page as a trimmed string, and drops
// elements that are not objects, blank rows and rows of a status that is not normal. Input that is
// not an array gives an empty list; an unknown page key throws.
std::vector<Record> normalize_page_rows(std::string_view page_key, const Record& rows) {
  const PageSpec& page = page_or_throw(page_key);
  std::vector<Record> kept;
  if (!rows.is_array()) return kept;
  const auto status_col = PAGE_STATUS_COL.find(page.key);
  // Filled on the first row that needs the loose match and then reused; most captures with exact
  // headings never pay for it.
  std::vector<std::string> loose_columns;
  for (const auto& element : rows) {
    if (!element.is_object()) continue;
    Record row = Record::object();
    bool any = false;
    for (const auto& column : page.columns) {
      const auto it = element.find(column);
      std::string value = it == element.end() ? "" : trim_unicode(value_text(*it));
      any = any || !value.empty();
      row[column] = std::move(value);
    }
    // The loose match is a fallback for a row in which no exact heading had a value. There a key
    // "参保 地" also serves the column "参保地", as both sides are compared without spaces.
    if (!any) {
      if (loose_columns.empty())
        for (const auto& column : page.columns) loose_columns.push_back(without_spaces(column));
      for (std::size_t c = 0; c < page.columns.size(); ++c)
        for (auto it = element.begin(); it != element.end(); ++it)
          if (without_spaces(it.key()) == loose_columns[c]) row[page.columns[c]] = trim_unicode(value_text(*it));
      for (const auto& column : page.columns) any = any || !row[column].get_ref<const std::string&>().empty();
    }
    if (!any) continue;
    if (status_col != PAGE_STATUS_COL.end() &&
        !_is_normal_insure_status(row[status_col->second].get_ref<const std::string&>()))
      continue;
    // Numbered by the rows kept, not by the rows posted: if the second of three is dropped, the
    // third gets "1". The number is text and ends up in row_json, in step with row_no from
    // save_page_in.
    row["_row_no"] = std::to_string(kept.size());
    kept.push_back(std::move(row));
  }
  return kept;
}

void ensure_schema() {
  // Constructing a StoreDb creates the file and the tables, so opening and closing one is the
  // whole work.
  in_store_words([] { StoreDb db; });
}

long long upsert_person(const PersonIn& person, const std::optional<std::string>& status) {
  return in_store(true, [&](SqliteDb& db) { return upsert_in(db, person, status); });
}

int save_page_rows(long long person_id, std::string_view page_key, const Record& rows) {
  // Checked before the store is opened, so an unknown page key fails without creating or locking
  // anything.
  const PageSpec& page = page_or_throw(page_key);
  return in_store(true, [&](SqliteDb& db) { return save_page_in(db, person_id, page, rows); });
}

// The person and the rows of all pages are saved in one transaction, so a failure on the last page
// also undoes the person and the earlier pages.
Record save_capture_bundle(const PersonIn& person, const Record& pages) {
  return in_store(true, [&](SqliteDb& db) {
    const long long id = upsert_in(db, person, std::string(STATUS_CAPTURED));
    Record counts = Record::object();
    for (const auto& page : PAGE_SPECS) {
      const Record* rows = nullptr;
      if (pages.is_object())
        if (const auto it = pages.find(page.key); it != pages.end()) rows = &*it;
      // A page absent from the bundle counts as captured without rows: its earlier rows are
      // deleted and its count is 0. If `pages` is not an object, this happens to every page.
      counts[page.key] = save_page_in(db, id, page, rows ? *rows : Record::array());
    }
    Record out = Record::object();
    out["person_id"] = id;
    out["counts"] = std::move(counts);
    return out;
  });
}

std::vector<Record> list_persons(const std::string& q, const std::string& status) {
  return in_store(false, [&](SqliteDb& db) {
    const std::string needle = trim_copy(q);
    const std::string wanted = trim_copy(status);
    std::string sql = person_select() + " WHERE 1 = 1";
    // The numbered parameter ?1 occurs three times but is bound once. LIKE ignores the case of
    // ASCII letters, so a final "x" typed in an ID number also finds "X".
    if (!needle.empty()) sql += " AND (name LIKE ?1 ESCAPE '\\' OR id_card LIKE ?1 ESCAPE '\\' OR group_name LIKE ?1 ESCAPE '\\')";
    if (!wanted.empty() && wanted != "全部") sql += " AND status = ?2";
    sql += std::string(" ORDER BY ") + kListingOrder;
    SqliteStatement persons(db, sql);
    if (!needle.empty()) persons.bind(1, like_pattern(needle));
    // Stays number 2 even when the search text is empty and ?1 does not occur, because ?2 names
    // its own position.
    if (!wanted.empty() && wanted != "全部") persons.bind(2, wanted);

    ListedPersons listed;
    while (persons.step()) listed.add(person_record(persons));
    listed.summarize(db, /*by_person=*/false);
    // std::move is needed because a member of a local object is not moved by a plain return; the
    // whole list would be copied.
    return std::move(listed.out);
  });
}

std::vector<Record> list_persons_by_id_card(const std::vector<std::string>& id_cards) {
  return in_store(false, [&](SqliteDb& db) {
    // Each ID number is one lookup on its unique index; a repeat finds a
    // person already taken.
    SqliteStatement find(db, person_select() + " WHERE id_card = ?");
    std::vector<std::pair<int, Record>> found;  // listing rank, person
    std::unordered_set<long long> taken;
    for (const auto& id_card : id_cards) {
      const std::string wanted = trim_unicode(id_card);
      if (wanted.empty()) continue;
      find.reset();
      find.bind(1, wanted);
      // Unknown ID numbers are passed over without an error, and a person asked for twice is
      // listed once, since insert reports that the id was already there.
      if (!find.step() || !taken.insert(find.integer(0)).second) continue;
      found.emplace_back(listing_rank(find.text(6)), person_record(find));
    }
    // Repeats the order of kListingOrder in memory, because the persons arrived one lookup at a
    // time in the order of the request.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second["id"].template get<long long>() < b.second["id"].template get<long long>();
    });
    ListedPersons listed;
    for (auto& [rank, person] : found) listed.add(std::move(person));
    listed.summarize(db, /*by_person=*/true);
    return std::move(listed.out);
  });
}

Record get_person_detail(long long person_id) {
  // An unknown id gives an empty object, not an error.
  return in_store(false, [&](SqliteDb& db) { return detail_in(db, person_id); });
}

Record get_person_by_id_card(const std::string& id_card) {
  return in_store(false, [&](SqliteDb& db) {
    SqliteStatement find(db, "SELECT id FROM yibao_person WHERE id_card = ?");
    find.bind(1, trim_unicode(id_card));
    return find.step() ? detail_in(db, find.integer(0)) : Record::object();
  });
}

std::filesystem::path export_selected(const std::vector<long long>& person_ids,
                                      const std::optional<std::vector<std::string>>& pages,
                                      const Record& columns_by_page, const std::filesystem::path& path) {
  // Keeps the caller's order of pages for the sheets and drops unknown and repeated keys. If
  // nothing usable remains, all pages are exported.
  std::vector<const PageSpec*> chosen;
  if (pages)
    for (const auto& key : *pages)
      if (const PageSpec* page = find_page(key); page && std::find(chosen.begin(), chosen.end(), page) == chosen.end())
        chosen.push_back(page);
  if (chosen.empty())
    for (const auto& page : PAGE_SPECS) chosen.push_back(&page);

  std::vector<Record> details;
  // Everything is read into memory in one transaction, and the connection is closed before the
  // workbook is built, so slow formatting does not keep the store open. Unknown ids are left out.
  in_store(false, [&](SqliteDb& db) {
    DetailReader reader(db);
    for (long long id : person_ids)
      if (Record detail = reader.read(id); !detail.empty()) details.push_back(std::move(detail));
  });

  using workbook::Cell;
  // The key must exist and hold a string; the integer fields id and row_no cannot go through here.
  auto text = [](const Record& r, const char* key) { return Cell::text(r[key].get_ref<const std::string&>()); };
  workbook::WorkbookOut book;
  workbook::SheetOut overview;
  overview.name = "人员总览";
  overview.bold_row = 0;
  overview.rows.push_back({});
  for (const char* heading : {"姓名", "身份证号", "小组", "手机", "状态", "收录时间", "参保行数", "缴费行数", "全国参保行数"})
    overview.rows.back().push_back(Cell::text(heading));
  overview.column_widths = {10, 22, 12, 14, 8, 20, 10, 10, 12};
  for (const auto& detail : details) {
    const Record& p = detail["person"];
    std::vector<Cell> row = {text(p, "name"),   text(p, "id_card"), text(p, "group_name"), text(p, "phone"),
                             text(p, "status"), text(p, "captured_at")};
    // The three row counts follow PAGE_SPECS order, matching the last three headings, and are
    // given for every page even when fewer pages were chosen for sheets.
    for (const auto& page : PAGE_SPECS) row.push_back(Cell::number(static_cast<double>(detail["pages"][page.key].size())));
    overview.rows.push_back(std::move(row));
  }
  book.sheets.push_back(std::move(overview));

  for (const PageSpec* page : chosen) {
    // Takes the wanted columns in the caller's order, without unknown names or repeats. The filter
    // is also a precondition for the cells below: looking up a key that is absent from a const
    // record is undefined.
    std::vector<std::string> columns;
    if (columns_by_page.is_object())
      if (const auto it = columns_by_page.find(page->key); it != columns_by_page.end() && it->is_array())
        for (const auto& name : *it)
          if (name.is_string() &&
              std::find(page->columns.begin(), page->columns.end(), name.get<std::string>()) != page->columns.end() &&
              std::find(columns.begin(), columns.end(), name.get<std::string>()) == columns.end())
            columns.push_back(name.get<std::string>());
    if (columns.empty()) columns = page->columns;

    workbook::SheetOut sheet;
    sheet.name = page->label;
    sheet.bold_row = 0;
    sheet.rows.push_back({Cell::text("姓名"), Cell::text("身份证号"), Cell::text("小组")});
    sheet.column_widths = {10, 22, 12};
    for (const auto& column : columns) {
      sheet.rows.back().push_back(Cell::text(column));
      // Two units per character, as Chinese characters are wide, plus 2 of margin and at least 12.
      // "参保地" computes to 8 and gets 12; "对应费款所属期起始", nine characters, gets 20.
      sheet.column_widths.push_back(std::max<double>(12, static_cast<double>(utf8_length(column)) * 2 + 2));
    }
    for (const auto& detail : details) {
      const Record& p = detail["person"];
      const Record& rows = detail["pages"][page->key];
      const std::vector<Cell> lead = {text(p, "name"), text(p, "id_card"), text(p, "group_name")};
      // A person without rows on this page still gets a line with the three leading cells, so
      // nobody who was exported disappears from a sheet.
      if (rows.empty()) {
        sheet.rows.push_back(lead);
        continue;
      }
      for (const auto& r : rows) {
        std::vector<Cell> row = lead;
        for (const auto& column : columns) row.push_back(Cell::text(r[column].get_ref<const std::string&>()));
        sheet.rows.push_back(std::move(row));
      }
    }
    book.sheets.push_back(std::move(sheet));
  }
  // The workbook is complete in memory before the file is touched, so a failure while building it
  // leaves an earlier export at this path as it was.
  platform::replace_file(path, workbook::write(book));
  return path;
}

// Joins the fields that are not blank with "；" in the fixed order of the list. Absent fields count
// as blank, so a summary that is not an object gives an empty line.
std::string page_preview(const Record& summary, std::size_t limit) {
  std::string line;
  for (const char* key : {"insure_status", "fee_periods", "national_status", "note", "status"}) {
    const std::string value =
        summary.is_object() && summary.contains(key) ? trim_unicode(value_text(summary[key])) : std::string();
    if (value.empty()) continue;
    if (!line.empty()) line += "；";
    line += value;
  }
  if (utf8_length(line) <= limit) return line;
  // The first limit − 1 characters, cut on a character boundary.
  std::size_t chars = 0, end = 0;
  // One character is set aside for the "…". With a limit of 4, "正常参保中" is cut after three
  // characters and becomes "正常参…".
  const std::size_t keep = limit == 0 ? 0 : limit - 1;
  for (; end < line.size(); ++end) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. Stopping
    // on the start of the first unwanted character keeps the one before it whole: in the example
    // above, at byte 9.
    if ((static_cast<unsigned char>(line[end]) & 0xC0) != 0x80) {
      if (chars == keep) break;
      ++chars;
    }
  }
  return line.substr(0, end) + "…";
}

// Starts from the defaults and replaces a setting only when its stored value is usable, so a bad
// address does not cost the batch size, nor the other way round.
CheckPrefs load_prefs() {
  CheckPrefs prefs{DEFAULT_QUERY_URL(), 1};
  // The file holds two short keys; anything far larger is not ours.
  constexpr std::uintmax_t kPrefsMaxBytes = 64 * 1024;
  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(check_prefs_path(), size_error);
  // size_error also covers the file that does not exist yet, which is the normal case before the
  // first save.
  if (size_error || bytes > kPrefsMaxBytes) return prefs;
  const auto text = platform::read_file(check_prefs_path());
  if (!text) return prefs;
  // With exceptions off, broken JSON yields a discarded value, which is not an object, so the next
  // check returns the defaults.
  const Record data = Record::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return prefs;
  if (const auto it = data.find("query_url"); it != data.end()) {
    const std::string url = trim_unicode(value_text(*it));
    if (is_web_address(url)) prefs.query_url = url;
  }
  if (const auto it = data.find("auto_batch"); it != data.end()) {
    const auto n = prefs_whole_number(*it);
    // A value that cannot be read as a whole number becomes 1, just as 0 does; -5 is raised to 1
    // and 250 lowered to 100.
    prefs.auto_batch = n && *n != 0 ? clamp_batch(*n) : 1;
  }
  return prefs;
}

void save_prefs(const std::string& query_url, const Record& auto_batch) {
  // Loading first lets a blank address, a null batch or one that is not a whole number leave the
  // present setting alone, although both keys are written each time.
  CheckPrefs prefs = load_prefs();
  if (const std::string url = trim_unicode(query_url); !url.empty()) prefs.query_url = url;
  if (!auto_batch.is_null())
    if (const auto n = prefs_whole_number(auto_batch)) prefs.auto_batch = clamp_batch(*n);
  Record out = Record::object();
  out["query_url"] = prefs.query_url;
  out["auto_batch"] = prefs.auto_batch;
  platform::replace_file(check_prefs_path(), out.dump(2, ' ', false, Record::error_handler_t::replace));
}

}  // namespace helin::client::yibao
