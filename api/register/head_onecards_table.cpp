/*
 * Reads and writes the `head_onecards` records, one at a time or in bulk from the residents. The
 * list and the export build their condition through the same card_where, so equal filters choose
 * the same records in the same order, highest id first. SQL text and arguments grow side by side
 * there, because placeholders are filled by position. The bulk fill loads the identities already
 * held into memory, walks the residents once and writes the new records in one batch.
 */
#include "api/register/head_onecards_table.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "api/register/live_rows.h"
#include "api/register/residents_table.h"
#include "api/register/text_index.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::head_onecards_table {

namespace {

// Shared by the list, the export and find, so their rows carry the same keys. `issue_date` is left
// out; the writes here set it to NULL.
const char* kCardColumns =
    "id, household_id, resident_id, group_name, head_name, id_card, phone, card_no, bank_account, bank_name,"
    " status, remark, created_at, updated_at";

// Eleven values in the placeholder order of both insert and update. The one account number fills
// `card_no` and `bank_account` alike.
Args card_args(const CardValues& c) {
  return {c.household_id, c.resident_id, c.group_name, c.head_name, c.id_card, c.phone,
          c.account,      c.account,     c.bank_name,  c.status,    c.remark};
}

// The records that may hold q, from the gram index, over the columns the
// search reads (the numbers only for a caller who sees them plain); empty
// when the index does not answer.
std::string card_candidates(Cursor& cur, const Filter& f, Args& args) {
  // The candidates are joined to the search with AND, so a column that card_where searches but
  // this list lacks would lose its matches.
  std::vector<std::string> searched = {"head_name", "card_no", "bank_account", "group_name"};
  if (f.plain) searched.insert(searched.end(), {"id_card", "phone"});
  return text_index::row_candidates(cur, "head_onecards", searched, f.q, "id", args);
}

// " WHERE ..." of the filters that were given (empty for none).
std::string card_where(Cursor& cur, const Filter& f, Args& args) {
  std::vector<std::string> parts;
  // Candidates only narrow the records; the text search after them decides. Each call appends its
  // arguments as its part is added, so the two must not be swapped on one side only.
  if (std::string candidates = card_candidates(cur, f, args); !candidates.empty()) parts.push_back(candidates);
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
    // The old and the current wording count as one status: asking for either finds records stored
    // under both.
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
  // A group and a household filter give " WHERE group_name = %s AND household_id = %s".
  for (const auto& p : parts) where += (where.empty() ? " WHERE " : " AND ") + p;
  return where;
}

// Where each wanted column stands among a result's `names`: the stores hand
// the cells in their own column order (SQLite the statement's, MySQL its
// records' key order), so they are found by name, once per statement.
class CardColumnsAt {
 public:
  // Keeps the pointers, not copies, so the names must outlive the object, as string literals do.
  explicit CardColumnsAt(std::initializer_list<const char*> wanted) : wanted_(wanted) {}
  const std::vector<size_t>& of(const std::vector<std::string>& names) {
    // Positions are worked out on the first row and reused for the rest, so each statement needs
    // an object of its own.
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

}  // namespace

bool id_card_taken(Cursor& cur, const std::string& id_card, std::int64_t self) {
  // `self` keeps a record from clashing with itself; an id that no record has checks against them
  // all.
  return cur.execute("SELECT id FROM head_onecards WHERE id_card = %s AND id <> %s LIMIT 1", {id_card, self})
      .fetchone()
      .has_value();
}

bool account_taken(Cursor& cur, const std::string& account, std::int64_t self) {
  return cur
      .execute("SELECT id FROM head_onecards WHERE (card_no = %s OR bank_account = %s) AND id <> %s LIMIT 1",
               {account, account, self})
      .fetchone()
      .has_value();
}

std::int64_t insert(Cursor& cur, const CardValues& c) {
  cur.execute(
      "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
      " bank_account, bank_name, status, remark, issue_date) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, NULL)",
      card_args(c));
  return cur.lastrowid();
}

bool exists(Cursor& cur, std::int64_t cid) {
  return cur.execute("SELECT id FROM head_onecards WHERE id = %s", {cid}).fetchone().has_value();
}

void update(Cursor& cur, std::int64_t cid, const CardValues& c) {
  Args args = card_args(c);
  // The id goes last, for the WHERE placeholder; `updated_at` takes the store's own time
  // expression and no argument.
  args.push_back(cid);
  cur.execute(
      "UPDATE head_onecards SET household_id = %s, resident_id = %s, group_name = %s, head_name = %s, id_card = %s,"
      " phone = %s, card_no = %s, bank_account = %s, bank_name = %s, status = %s, remark = %s, issue_date = NULL,"
      " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
      args);
}

void remove(Cursor& cur, std::int64_t cid) { cur.execute("DELETE FROM head_onecards WHERE id = %s", {cid}); }

CountedPage list_page(Cursor& cur, const Filter& f, const Paging& pg) {
  Args args;
  // Built in its own statement because it fills `args`: inside the call below, `args` might be
  // moved away first.
  std::string where = card_where(cur, f, args);
  return count_and_page(cur, kCardColumns, "head_onecards", where, std::move(args), "id DESC", pg);
}

std::vector<Json> export_rows(Cursor& cur, const Filter& f) {
  Args args;
  std::string where = card_where(cur, f, args);
  return cur.execute(std::string("SELECT ") + kCardColumns + " FROM head_onecards" + where + " ORDER BY id DESC", args)
      .fetchall();
}

std::optional<Json> find(Cursor& cur, std::int64_t cid) {
  return cur.execute(std::string("SELECT ") + kCardColumns + " FROM head_onecards WHERE id = %s", {cid}).fetchone();
}

std::vector<std::string> group_names(Cursor& cur) {
  std::set<std::string> names;
  for (const Json& row :
       cur.execute("SELECT DISTINCT group_name FROM head_onecards WHERE group_name <> ''").fetchall()) {
    std::string name = as_text(row["group_name"]);
    // Blank names drop out, but the others are returned untrimmed, so they still equal the stored
    // text that card_where compares with. The set also sorts them.
    if (!trim_copy(name).empty()) names.insert(name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<Json> status_counts(Cursor& cur) {
  // Groups by the stored text, so the old wording of 未登记 gets a row of its own here, unlike in
  // card_where.
  return cur.execute("SELECT status, COUNT(*) AS n FROM head_onecards GROUP BY status").fetchall();
}

std::vector<Json> group_counts(Cursor& cur) {
  return cur.execute("SELECT group_name, COUNT(*) AS n FROM head_onecards GROUP BY group_name").fetchall();
}

// The records already there are read once; the new ones join those sets as
// they are made. Both reads visit their rows one at a time without a record
// object per row: on a register of a hundred thousand people, making and
// dropping those objects cost more than the inserts themselves.
SyncResult add_for_living_residents(Cursor& cur) {
  std::unordered_set<std::string> id_cards;
  std::unordered_set<std::int64_t> resident_ids;
  CardColumnsAt held({"id_card", "resident_id"});
  cur.each_row("SELECT id_card, resident_id FROM head_onecards", {},
               [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 const auto& at = held.of(names);
                 std::string idc = as_text(cells[at[0]]);
                 if (!idc.empty()) id_cards.insert(std::move(idc));
                 if (!cells[at[1]].is_null()) resident_ids.insert(as_int(cells[at[1]]));
               });
  SyncResult out;
  std::vector<Args> rows;
  CardColumnsAt cols({"id", "household_id", "name", "id_card", "phone", "group_name"});
  // The live condition sits in the join, not in WHERE: a resident whose household is deleted or
  // missing still comes through, only without a group name. The order by id lets the lowest id win
  // when residents share an ID number.
  cur.each_row(
      "SELECT r.id, r.household_id, r.name, r.id_card, r.phone, g.name AS group_name"
      " FROM residents r"
      " LEFT JOIN households h ON h.id = r.household_id AND " + live_condition("h") +
      " LEFT JOIN village_groups g ON g.id = h.group_id"
      " WHERE " + std::string(living_resident_condition()) + " ORDER BY r.id",
      {}, [&](const std::vector<std::string>& names, std::vector<Json>& r) {
        // Positions follow the list given to `cols`: 0 id, 1 household, 2 name, 3 ID number, 4
        // phone, 5 group.
        const auto& at = cols.of(names);
        std::string name = trim_copy(as_text(r[at[2]]));
        // Such a resident is counted neither as created nor as skipped.
        if (name.empty()) return;  // not a candidate at all
        std::int64_t rid = as_int(r[at[0]]);
        std::string idc = trim_copy(as_text(r[at[3]]));
        // If residents 5 and 9 share an ID number that no record holds, 5 gets a record and 9 is
        // skipped. An empty number matches nobody, so those residents are told apart by id alone.
        if (resident_ids.count(rid) || (!idc.empty() && id_cards.count(idc))) {
          ++out.skipped;
          return;
        }
        resident_ids.insert(rid);
        // Copied into the set here, before `idc` is moved into the row below.
        if (!idc.empty()) id_cards.insert(idc);
        std::string remark = "由居民#" + std::to_string(rid) + "同步";
        // Seven values in the order of the INSERT's placeholders, not of the SELECT; the remaining
        // columns are constants in the statement.
        rows.push_back({std::move(r[at[1]]), rid, as_text(r[at[5]]), std::move(name), std::move(idc),
                        as_text(r[at[4]]), std::move(remark)});
      });
  // Inserts wait until the read has ended, so the cursor is not reused while it is still handing
  // over residents.
  if (!rows.empty())
    cur.executemany(
        "INSERT INTO head_onecards (household_id, resident_id, group_name, head_name, id_card, phone, card_no,"
        " bank_account, bank_name, issue_date, status, remark)"
        " VALUES (%s, %s, %s, %s, %s, %s, '', '', '农村信用社', NULL, '未登记', %s)",
        rows);
  out.created = static_cast<std::int64_t>(rows.size());
  return out;
}

}  // namespace helin::head_onecards_table
