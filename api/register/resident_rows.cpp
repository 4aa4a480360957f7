#include "api/register/resident_rows.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/register/live_rows.h"
#include "api/register/roster_sync.h"
#include "api/register/text_index.h"
#include "api/security/masking.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/residents_list_columns.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/digits.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::resident_rows {

namespace {


// The head of a household sorts before its members, as the list's indexes
// key it (index_keys.h).
const std::string kHeadLast = index_keys::resident_head_last("r");

// The birth-date bound for "at least `years` old today": born on or before
// today's month and day `years` years ago. Text comparison of "YYYY-MM-DD"
// makes a 29 February birthday come on 1 March in common years.
std::string born_by(const id_card_util::Date& today, long long years) {
  long long y = static_cast<int>(today.year()) - years;
  if (y < 0) return "0000-00-00";  // nobody is that old
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, static_cast<unsigned>(today.month()),
                static_cast<unsigned>(today.day()));
  return buf;
}

// "YYYY-MM-DD" as the number YYYYMMDD, which orders as the text does.
std::int64_t list_day_number(const std::string& day) {
  std::string digits;
  for (char c : day)
    if (c != '-') digits += c;
  return std::stoll(digits);
}

long long bound_years(const std::string& digits) {
  return digits.size() > 5 ? 99999 : std::stoll(digits);
}

// The WHERE clause over `residents r` alone: filters that need a household,
// house or group ask through subqueries, so the count needs no join.
struct Where {
  std::string sql = "r.deleted_at IS NULL";
  Args args;
  // Where the count reads the residents: "residents r", or with an index
  // named (see ListIndexes).
  std::string count_from = "residents r";
  // True when the clause is the list's default alone: every live, living
  // resident.
  bool everyone_living = false;
  // MySQL, everyone_living: the triggers keep each household's count of
  // them (residents_list_columns::kHouseholdLivingTable), which the walk
  // reads instead of counting each household's members.
  bool household_counts_kept = false;
  // MySQL: the clause is the list's default and an age band alone (birth
  // days at most born_upto, past born_after where given), which the
  // triggers' counts of each birth day answer.
  bool living_born_between = false;
  std::int64_t born_upto = 0;
  std::optional<std::int64_t> born_after;
  void add(const std::string& clause, Args values = {}) {
    sql += " AND " + clause;
    for (auto& v : values) args.push_back(std::move(v));
  }
};

bool has_ascii_letter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Which part of the text search a WHERE clause carries: all of it (the page),
// or one of two disjoint halves whose counts add up to the whole: the
// resident's own fields, or else its household's (house, group, head name).
// Counting the halves apart lets the first scan one covering index and the
// second seek the few matching households' members, instead of probing the
// household list for every resident.
enum class Search { whole, person, household_only };

// The list's own SQLite indexes that this register holds. A statement names
// an index (INDEXED BY) only when it is there: naming a missing one is an
// error, and naming it keeps a plan from moving when other indexes come.
struct ListIndexes {
  // MySQL: the residents' generated columns of the list's status and birth
  // day (residents_list_columns.h), with their indexes. Taken to be there;
  // where a statement naming them fails, the list runs again without.
  bool list_columns = false;
  bool text = false;      // the trigram index is whole (text_index.h)
  bool walk = false;      // residents_live_walk
  bool by_id = false;     // residents_live_by_id
  bool unlisted = false;  // residents_unlisted
  bool unusual_numbers = false;  // residents_unusual_numbers
};

ListIndexes list_indexes_of(Cursor& cur) {
  ListIndexes ix;
  if (cur.kind() == StoreKind::mysql) ix.list_columns = true;
  if (cur.kind() != StoreKind::sqlite) return ix;
  ix.text = text_index::resident_text_ready(cur);
  for (const Json& row : cur.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND name IN "
                                     "('residents_live_walk', 'residents_live_by_id', 'residents_unlisted', "
                                     "'residents_unusual_numbers')")
                             .fetchall()) {
    const std::string name = as_text(row["name"]);
    ix.walk = ix.walk || name == "residents_live_walk";
    ix.by_id = ix.by_id || name == "residents_live_by_id";
    ix.unlisted = ix.unlisted || name == "residents_unlisted";
    ix.unusual_numbers = ix.unusual_numbers || name == "residents_unusual_numbers";
  }
  return ix;
}

// The list's life status of `r` (index_keys::resident_list_status's value),
// as the store's indexes hold it.
std::string list_status_of(const ListIndexes& ix) {
  return ix.list_columns ? std::string("r.") + residents_list_columns::kStatus : index_keys::resident_list_status("r");
}

// Whether `column` holds the search text q: SQLite's LIKE folds the case of
// ASCII letters only, so for text without them instr() finds exactly the rows
// the escaped '%q%' pattern does, at half the cost per row (a search reads
// every live resident and household). Its argument goes to `args`.
std::string holds_text(StoreKind kind, const std::string& q, const std::string& column, Args& args) {
  const bool by_instr = kind == StoreKind::sqlite && !has_ascii_letter(q);
  args.push_back(by_instr ? Json(q) : Json(contains_pattern(q)));
  return by_instr ? "instr(" + column + ", %s) > 0" : like(column);
}

// The households whose head, group or house holds q: the household half of
// the search. One subquery, with its arguments appended to `args`; each of
// its three parts takes its candidates from the gram index where that
// answers for it (`grams`), else reads its table.
std::string households_holding(StoreKind kind, const std::string& q, const text_index::GramSearch* grams,
                               Args& args) {
  using search_grams::GramKind;
  auto answers = [&](GramKind gram_kind) { return grams && grams->answers(gram_kind); };
  auto from_index = [&](GramKind gram_kind, const std::string& id) {
    if (!answers(gram_kind)) return std::string();
    return id + " IN (" + grams->candidates(gram_kind, args) + ") AND ";
  };
  // MySQL: each part the index answers from a few grams joins its
  // candidates straight to their rows, and those to their households. As
  // semi-joins (IN) MariaDB weighed every way to run them, twice the time
  // of a three-character name's run (0.9 ms against 0.45). The thousands
  // of candidates of one character stay a semi-join, which runs them a
  // millisecond quicker than a join of the table they make.
  auto straight = [&](GramKind gram_kind) {
    return kind == StoreKind::mysql && answers(gram_kind) && !grams->by_prefix(gram_kind);
  };
  std::string sql;
  if (straight(GramKind::household_head))
    sql = "SELECT qh.id FROM (" + grams->candidate_rows(GramKind::household_head, args) +
          ") c STRAIGHT_JOIN households qh ON qh.id = c.ref WHERE ";
  else
    sql = "SELECT qh.id FROM households qh WHERE " + from_index(GramKind::household_head, "qh.id");
  // (One call that appends arguments a statement: the marks and their
  // arguments stay in order.)
  sql += holds_text(kind, q, "qh.head_name", args) + " UNION ";
  if (straight(GramKind::group_name)) {
    sql += "SELECT qh.id FROM (" + grams->candidate_rows(GramKind::group_name, args);
    sql += ") c STRAIGHT_JOIN village_groups qg ON qg.id = c.ref STRAIGHT_JOIN households qh ON qh.group_id = qg.id "
           "WHERE " + holds_text(kind, q, "qg.name", args);
  } else {
    sql += "SELECT qh.id FROM households qh WHERE qh.group_id IN (SELECT qg.id FROM village_groups qg WHERE " +
           from_index(GramKind::group_name, "qg.id");
    sql += holds_text(kind, q, "qg.name", args) + ")";
  }
  sql += " UNION ";
  if (straight(GramKind::house_place)) {
    sql += "SELECT qh.id FROM (" + grams->candidate_rows(GramKind::house_place, args);
    sql += ") c STRAIGHT_JOIN houses qs ON qs.id = c.ref STRAIGHT_JOIN households qh ON qh.house_id = qs.id WHERE (";
    sql += holds_text(kind, q, "qs.address", args) + " OR ";
    sql += holds_text(kind, q, "qs.room_no", args) + ")";
  } else {
    sql += "SELECT qh.id FROM households qh WHERE qh.house_id IN (SELECT qs.id FROM houses qs WHERE ";
    sql += from_index(GramKind::house_place, "qs.id");
    sql += "(" + holds_text(kind, q, "qs.address", args) + " OR ";
    sql += holds_text(kind, q, "qs.room_no", args) + "))";
  }
  return sql;
}

// Past this many households the household half keeps its subquery rather
// than a list of ids in each statement.
constexpr size_t kListedHouseholds = 5000;

// What a text search needs to read, worked out once for a request (the
// request's one transaction, so the same answers as its statements would
// find). Its statements, two counts and the page, would each find the
// search's households again, and every live resident's ID and phone
// numbers would be read, which text with a byte of 128 or more is almost
// never in.
struct SearchScope {
  // What the gram index answers for q (none without q).
  std::optional<text_index::GramSearch> grams;
  // The ids of the households of the search's household half, when found
  // already (none: each statement asks the subquery itself); whether they
  // were found and are none.
  std::optional<std::vector<std::int64_t>> households;
  bool no_households = false;
  // False when no resident's numbers can hold q: the person test reads
  // names alone.
  bool numbers = true;
};

bool has_high_byte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

SearchScope find_search_scope(Cursor& cur, const std::string& q, bool plain, const ListIndexes& ix) {
  SearchScope out;
  if (q.empty()) return out;
  out.grams.emplace(cur, q);
  Args args;
  const std::string sql = households_holding(cur.kind(), q, &*out.grams, args);
  std::vector<std::int64_t> ids;
  for (const Json& row : cur.execute(sql, args).fetchall()) ids.push_back(as_int(row["id"]));
  out.no_households = ids.empty();
  if (ids.size() <= kListedHouseholds) out.households = std::move(ids);
  // Any text holding q holds its byte of 128 or more: only the residents of
  // residents_unusual_numbers can have it in their numbers.
  if (plain && ix.unusual_numbers && has_high_byte(q))
    out.numbers = cur.execute("SELECT 1 AS one FROM residents INDEXED BY residents_unusual_numbers WHERE " +
                              index_keys::residents_unusual_numbers_condition() + " LIMIT 1")
                      .fetchone()
                      .has_value();
  return out;
}

// The residents that may hold q in their own fields, from an index: the
// residents' text index (SQLite: its trigrams for three characters or more,
// its short grams for fewer), else the gram index (MySQL), over the same
// columns as the person test (names alone when `numbers` is false). Empty
// when neither answers: the test scans.
std::string person_candidates(const ListIndexes& ix, const std::string& q, bool numbers, const SearchScope& scope,
                              Args& args) {
  if (ix.text)
    return text_index::resident_candidates(
        "r", q, numbers ? std::vector<std::string>{"name", "id_card", "phone"} : std::vector<std::string>{"name"},
        args);
  using search_grams::GramKind;
  if (!scope.grams || !scope.grams->answers(GramKind::resident_name)) return "";
  if (numbers && !scope.grams->answers(GramKind::resident_numbers)) return "";
  const std::vector<GramKind> kinds =
      numbers ? std::vector<GramKind>{GramKind::resident_name, GramKind::resident_numbers}
              : std::vector<GramKind>{GramKind::resident_name};
  return "r.id IN (" + scope.grams->candidates_of(kinds, args) + ")";
}

// Whether the person half of the search `q` takes its residents from an
// index (person_candidates answers).
bool person_indexed(const ListIndexes& ix, const std::string& q, bool plain, const SearchScope& scope) {
  Args unused;
  return !q.empty() && !person_candidates(ix, q, plain && scope.numbers, scope, unused).empty();
}

// `plain`: whether the caller sees ID and phone numbers unmasked; if not,
// the search leaves those columns out (see text_search). `ix`: the list's
// indexes this register holds (the trigram index among them), `scope`: what
// the search reads, when worked out already; a search the trigram or the
// gram index answers asks it for candidates first (person_candidates).
Where build_where(StoreKind kind, const ListFilters& f, bool plain, const ListIndexes& ix,
                  Search search = Search::whole, const SearchScope& scope = {}) {
  Where w;
  std::string q = trim_copy(f.q);
  // The person half of a search an index serves is driven by the index's
  // candidates (id look-ups), not by a scan of live residents.
  const bool candidates_drive = search == Search::person && person_indexed(ix, q, plain, scope);
  // The household half is driven by its households' members (the index on
  // household_id), not by the index of live residents.
  if (search == Search::household_only || candidates_drive) w.sql = "+r.deleted_at IS NULL";
  std::string life = trim_copy(f.life_status);
  if (life.empty()) life = "在世";
  // When a roster or the household half of the search can name the few
  // residents to count, the status index (nearly every resident) must not
  // drive the count: the unary plus keeps SQLite from using an index for it.
  std::string special = trim_copy(f.special);
  bool roster = special == "veteran" || special == "party" || special == "disabled";
  bool narrow = roster || search == Search::household_only || candidates_drive;
  const std::string status = list_status_of(ix);
  if (life == "在世" || life == "去世") w.add(std::string(narrow ? "+" : "") + status + " = %s", {life});

  if (!q.empty()) {
    auto holds = [&](const std::string& column, Args& args) { return holds_text(kind, q, column, args); };
    // The resident's own fields; ID and phone only for callers who see them
    // plain (a masked number must not be findable digit by digit).
    Args person_args;
    std::string person = "(" + holds("r.name", person_args);
    // One holds() a statement: the marks and their arguments stay in order.
    const bool numbers = plain && scope.numbers;
    if (numbers) {
      person += " OR " + holds("r.id_card", person_args);
      person += " OR " + holds("r.phone", person_args);
    }
    person += ")";
    // The household half leaves out whom the person test keeps: the test
    // alone says that, since the candidates hold every resident it keeps.
    if (search != Search::household_only) {
      // The same columns as the test: a viewer's candidates come from names alone.
      Args candidate_args;
      const std::string candidates = person_candidates(ix, q, numbers, scope, candidate_args);
      if (!candidates.empty()) {
        person = "(" + candidates + " AND " + person + ")";
        person_args.insert(person_args.begin(), candidate_args.begin(), candidate_args.end());
      }
    }
    // Its household's head, group and house.
    Args household_args;
    std::string household;
    if (scope.households && kind == StoreKind::sqlite) {
      household = "r.household_id IN (SELECT value FROM json_each(%s))";
      household_args.push_back(Json(*scope.households).dump());
    } else if (scope.households && !scope.households->empty()) {
      household = "r.household_id IN " + placeholders(scope.households->size());
      household_args.assign(scope.households->begin(), scope.households->end());
    } else if (scope.households) {
      household = "0 = 1";
    } else {
      household = "r.household_id IN (" +
                  households_holding(kind, q, scope.grams ? &*scope.grams : nullptr, household_args) + ")";
    }
    auto joined = [](Args a, const Args& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    // No household holds q: the person test alone decides (the household
    // half is empty).
    if (search == Search::whole) {
      if (scope.no_households)
        w.add(person, person_args);
      else
        w.add("(" + person + " OR " + household + ")", joined(person_args, household_args));
    }
    if (search == Search::person) w.add(person, person_args);
    // NULL fields make the person test NULL; COALESCE keeps such residents here.
    if (search == Search::household_only)
      w.add(household + " AND NOT COALESCE(" + person + ", 0)", joined(household_args, person_args));
  }
  std::string gender = trim_copy(f.gender);
  if (gender == "男" || gender == "女" || gender == "未知") w.add("r.gender = %s", {gender});
  std::string building = trim_copy(f.building);
  if (!building.empty())
    w.add("r.household_id IN (SELECT bh.id FROM households bh JOIN houses bs ON bs.id = bh.house_id "
          "WHERE " + like("bs.building") + ")",
          {contains_pattern(building)});
  std::string relation = trim_copy(f.relation);
  if (!relation.empty()) w.add(like("r.relation"), {contains_pattern(relation)});
  std::string group = trim_copy(f.group_id);
  if (auto gid = digits_filter("group_id", group)) {
    w.add("r.household_id IN (SELECT gh.id FROM households gh WHERE gh.group_id = %s)", {*gid});
  } else if (group == "none") {
    w.add("(r.household_id IS NULL OR r.household_id NOT IN "
          "(SELECT gh.id FROM households gh WHERE gh.group_id IS NOT NULL))");
  }
  std::string age_min = trim_copy(f.age_min), age_max = trim_copy(f.age_max);
  bool has_min = is_digits(age_min), has_max = is_digits(age_max);
  // Whether the clause is the list's default alone: every live, living
  // resident.
  auto default_alone = [&w, &status] {
    return w.args.size() == 1 && w.sql == "r.deleted_at IS NULL AND " + status + " = %s" && w.args[0] == "在世";
  };
  // Whether it is so before the age band, and what it is with the band: the
  // band of the default list alone is counted by birth days.
  const bool living_before_age = default_alone();
  std::string sql_with_age;
  if (has_min || has_max) {
    // Bounds on the birth date rather than an age per row: the index on the
    // birth-date expression answers them. A birth date after today has no age.
    auto today = id_card_util::local_today();
    const std::string upto = has_min ? born_by(today, bound_years(age_min)) : id_card_util::format_date(today);
    if (kind == StoreKind::mysql) {
      // The same day as the number YYYYMMDD, from its column where there is one.
      const std::string birth = ix.list_columns ? std::string("r.") + residents_list_columns::kBirthDay
                                                : "(" + residents_list_columns::mysql_birth_day("r.") + ")";
      w.born_upto = list_day_number(upto);
      w.add(birth + " <= %s", {w.born_upto});
      if (has_max) {
        w.born_after = list_day_number(born_by(today, bound_years(age_max) + 1));
        w.add(birth + " > %s", {*w.born_after});
      }
      if (living_before_age) sql_with_age = w.sql;
    } else {
      const std::string birth = index_keys::resident_list_birth_date(kind, "r");
      w.add(birth + " <= %s", {upto});
      if (has_max) w.add(birth + " > %s", {born_by(today, bound_years(age_max) + 1)});
    }
  }
  std::string death_from = utf8_prefix(trim_copy(f.death_from), 10);
  std::string death_to = utf8_prefix(trim_copy(f.death_to), 10);
  if (!death_from.empty()) w.add("r.death_date IS NOT NULL AND SUBSTR(r.death_date, 1, 10) >= %s", {death_from});
  if (!death_to.empty()) w.add("r.death_date IS NOT NULL AND SUBSTR(r.death_date, 1, 10) <= %s", {death_to});
  if (special == "veteran") w.add("r.id IN (SELECT resident_id FROM veterans)");
  if (special == "party") w.add("r.id IN (SELECT resident_id FROM party_members)");
  if (special == "disabled") w.add("r.id IN (SELECT resident_id FROM disabled_persons)");
  // A roster names at most a few thousand residents: the count seeks each
  // of them in a narrow index of the live ones by id, not in the table.
  if (roster && q.empty() && ix.by_id) w.count_from = "residents r INDEXED BY residents_live_by_id";
  // MySQL drops the unary plus that keeps SQLite off the live index: the
  // household half names the household index (as walked_page_ids does).
  if (search == Search::household_only && ix.list_columns)
    w.count_from = "residents r" + residents_list_columns::force_household_index();
  // The same for the candidates' id look-ups: left to itself MariaDB weighs
  // a range of every index led by the deletion mark or the status for the
  // living test, a quarter of a millisecond of planning per statement.
  if (candidates_drive && kind == StoreKind::mysql) w.count_from = "residents r FORCE INDEX (PRIMARY)";
  w.everyone_living = default_alone();
  w.living_born_between = !sql_with_age.empty() && w.sql == sql_with_age;
  return w;
}

// The page walks groups in their list order (an index on the group keys),
// each group's households by number and id, each household's live residents
// head first: the store stops after offset + page rows instead of sorting
// every resident. CROSS JOIN keeps SQLite from reordering the walk. g.id
// breaks ties, so this is the list order only while no two groups share their
// keys (checked by the caller); it covers residents of grouped households.
const std::string kGroupedPage = "SELECT r.id FROM village_groups g "
                                 "CROSS JOIN households h ON h.group_id = g.id "
                                 "CROSS JOIN residents r%I ON r.household_id = h.id "
                                 "WHERE %W ORDER BY " +
                                 index_keys::group_order_keys("g") + ", g.id, " + index_keys::household_no_key("h") +
                                 ", h.id, %H, r.id LIMIT %s OFFSET %s";

// The list order in full, for pages that reach past the grouped residents.
// (Its ORDER BY and LIMIT over `r`, `h` and `g` alone.)
const std::string kAnyPageOrder = " ORDER BY CASE WHEN g.id IS NULL THEN 1 ELSE 0 END, " +
                                  index_keys::group_order_keys("g") + ", " + index_keys::household_no_key("h") +
                                  ", COALESCE(h.id, 0), %H, r.id LIMIT %s OFFSET %s";
const std::string kAnyPage = "SELECT r.id FROM residents r "
                             "LEFT JOIN households h ON h.id = r.household_id "
                             "LEFT JOIN village_groups g ON g.id = h.group_id "
                             "WHERE %W" + kAnyPageOrder;

// The rows the list shows, with their household's, house's and group's
// columns, for residents named after it (WHERE r.id IN ...).
constexpr const char* kRowsByIds =
    "SELECT r.*, h.head_name, h.household_no, h.group_id, hs.address AS house_address, hs.room_no, hs.building, "
    "g.name AS group_name, g.code AS group_code, lh.household_no AS last_household_no, "
    "lh.head_name AS last_head_name "
    "FROM residents r LEFT JOIN households h ON h.id = r.household_id "
    "LEFT JOIN houses hs ON hs.id = h.house_id "
    "LEFT JOIN village_groups g ON g.id = h.group_id "
    "LEFT JOIN households lh ON lh.id = r.last_household_id WHERE r.id IN ";

std::string fill_page_sql(std::string sql, const std::string& where, const std::string& residents_index = "") {
  auto at = sql.find("%I");
  if (at != std::string::npos) sql.replace(at, 2, residents_index);
  at = sql.find("%W");
  sql.replace(at, 2, where);
  at = sql.find("%H");
  sql.replace(at, 2, kHeadLast);
  return sql;
}

std::vector<std::int64_t> ids_of(const std::vector<Json>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const Json& r : rows) ids.push_back(as_int(r["id"]));
  return ids;
}

// MySQL answers kGroupedPage by joining and sorting every matching resident
// (its ORDER BY spans three tables and expressions): half a second at
// 100,000 residents. Below this many matches that sort is cheap; above it
// the page is found by walking the groups' households instead.
constexpr std::int64_t kWalkFrom = 4000;

// The grouped page on MySQL without the big sort, in kGroupedPage's order.
// Each group's households come in the order of the index on (group_id,
// household_no) with their matching members counted, up to the households
// the page can need (each brings at least one row); the page's households'
// members are then read and put head first in C++. The index order is
// kGroupedPage's COALESCE(household_no, '') order only while no household
// number is NULL: otherwise (nullopt) the sort runs as before.
//
// `residents_index` names the index both reads take (" FORCE INDEX (...)",
// or ""). The residents have several indexes led by the household or by the
// deletion mark that can answer either read, and with 200 households or
// more in a page MariaDB costs the members read from its sampled statistics
// rather than by reading the index: with statistics gone stale it read
// every live resident by the deletion mark for a page of 200. No index can
// be dropped for it (other pages read them), so the statements name theirs.
std::optional<std::vector<std::int64_t>> walked_page_ids(Cursor& cur, const Where& w, std::int64_t offset,
                                                         std::int64_t limit, const std::string& residents_index) {
  const auto groups = groups_for_household_walk(cur);
  if (!groups) return std::nullopt;
  struct Slice {
    std::int64_t household, from, to;  // the household's sorted members [from, to) are on the page
  };
  std::vector<Slice> slices;
  const std::int64_t end = offset + limit;
  std::int64_t pos = 0;  // rows before the group being walked
  for (const Json& g : *groups) {
    if (pos >= end) break;
    Args args{g["id"]};
    if (!w.household_counts_kept) args.insert(args.end(), w.args.begin(), w.args.end());
    args.push_back(end - pos);
    // With the households' counts kept, a lookup of each household's
    // count; else its members counted in the residents' index (a range
    // of it per household, about three times the time).
    const auto households =
        w.household_counts_kept
            ? cur.execute(std::string("SELECT h.id AS hid, c.n FROM households h FORCE INDEX (idx_group_no) "
                                      "STRAIGHT_JOIN ") +
                              residents_list_columns::kHouseholdLivingTable +
                              " c ON c.household_id = h.id WHERE h.group_id = %s AND c.n > 0 "
                              "ORDER BY h.household_no, h.id LIMIT %s",
                          args)
                  .fetchall()
            : cur.execute("SELECT h.id AS hid, COUNT(*) AS n FROM households h STRAIGHT_JOIN residents r" +
                              residents_index + " ON r.household_id = h.id WHERE h.group_id = %s AND " + w.sql +
                              " GROUP BY h.household_no, h.id ORDER BY h.household_no, h.id LIMIT %s",
                          args)
                  .fetchall();
    for (const Json& h : households) {
      const std::int64_t n = as_int(h["n"]);
      if (pos + n > offset && pos < end)
        slices.push_back({as_int(h["hid"]), std::max<std::int64_t>(0, offset - pos), std::min(n, end - pos)});
      pos += n;
    }
  }
  std::vector<std::int64_t> ids;
  if (slices.empty()) return ids;
  Args args;
  for (const Slice& s : slices) args.push_back(s.household);
  args.insert(args.end(), w.args.begin(), w.args.end());
  struct Member {
    std::int64_t id, head_last;
  };
  std::unordered_map<std::int64_t, std::vector<Member>> members;
  for (const Json& row : cur.execute(std::string("SELECT r.id, r.household_id AS hid, ") + kHeadLast +
                                         " AS head_last FROM residents r" + residents_index +
                                         " WHERE r.household_id IN " +
                                         placeholders(slices.size()) + " AND " + w.sql,
                                     args)
                             .fetchall())
    members[as_int(row["hid"])].push_back({as_int(row["id"]), as_int(row["head_last"])});
  for (const Slice& s : slices) {
    auto& m = members[s.household];
    std::sort(m.begin(), m.end(),
              [](const Member& a, const Member& b) { return std::tie(a.head_last, a.id) < std::tie(b.head_last, b.id); });
    // A write between the count and this read can change a household's
    // members: the page then ends short and the caller falls back.
    for (std::int64_t i = s.from; i < s.to && i < static_cast<std::int64_t>(m.size()); ++i) ids.push_back(m[i].id);
  }
  return ids;
}

// `ix.walk`: the walk reads each household's live residents from the index
// that holds the page's order and the status and birth-date keys of its
// filters, never their table rows.
std::vector<std::int64_t> page_ids(Cursor& cur, const Where& w, const ListIndexes& ix, std::int64_t total,
                                   std::int64_t offset, std::int64_t limit) {
  if (offset >= total) return {};
  Args args = w.args;
  args.push_back(limit);
  args.push_back(offset);
  if (group_keys_distinct(cur)) {
    std::optional<std::vector<std::int64_t>> walked;
    if (cur.kind() == StoreKind::mysql && total >= kWalkFrom)
      walked = walked_page_ids(cur, w, offset, limit,
                               ix.list_columns ? residents_list_columns::force_household_index() : std::string());
    auto ids = walked ? std::move(*walked) : ids_of(cur.execute(fill_page_sql(kGroupedPage, w.sql, ix.walk ? " INDEXED BY residents_live_walk" : ""), args).fetchall());
    auto got = static_cast<std::int64_t>(ids.size());
    if (got == limit || offset + got == total) return ids;
  }
  return ids_of(cur.execute(fill_page_sql(kAnyPage, w.sql), args).fetchall());
}

// A search an index serves reads its matches' ids from the index's
// candidates and the matching households' members: their number is the
// total, and a page of a few of them is sorted from them alone (their
// households and groups), rather than by walking every group and household
// in list order to find it. Beyond this many matches placing them by
// their households in list order (page_of_many_matches) finds a page
// quicker: on SQLite, and on MySQL from where its walk takes over
// (kWalkFrom).
constexpr std::int64_t kFewMatches = 2000;

std::int64_t few_matches_bound(StoreKind kind) { return kind == StoreKind::sqlite ? kFewMatches : kWalkFrom; }

// A resident an indexed search matches, with what places it in the list
// within the groups: its household (0 for none) and whether it comes after
// the household's head.
struct SearchMatch {
  std::int64_t id, household, head_last;
};

// Appends the residents `w` keeps to `matches`.
void read_matches(Cursor& cur, const Where& w, std::vector<SearchMatch>& matches) {
  // Row by row: thousands of matches, no row objects.
  cur.each_row("SELECT r.id, COALESCE(r.household_id, 0) AS hid, " + kHeadLast + " AS head_last FROM " + w.count_from +
                   " WHERE " + w.sql,
               w.args, [&matches](const std::vector<std::string>&, std::vector<Json>& cells) {
                 matches.push_back({as_int(cells[0]), as_int(cells[1]), as_int(cells[2])});
               });
}

// The residents that the indexed search `f` matches: both halves, which
// are disjoint.
std::vector<SearchMatch> indexed_matches(Cursor& cur, const ListFilters& f, bool plain, const ListIndexes& ix,
                                         const SearchScope& scope) {
  std::vector<SearchMatch> matches;
  for (Search half : {Search::person, Search::household_only}) {
    if (half == Search::household_only && scope.no_households) break;
    read_matches(cur, build_where(cur.kind(), f, plain, ix, half, scope), matches);
  }
  return matches;
}

// One page of many matches in kGroupedPage's order, from what the matches
// hold: each group's households come in the order of the households' group
// index, a read of that index alone, as far as the page needs; the matches
// are counted and put head first in C++. The walk told the matches' ids
// joined every household of the groups it walked with its residents
// instead, and tested each resident against the ids (on MariaDB a lookup
// of the residents' index per household, most of the page's time; on
// SQLite 6.6 ms where this takes 0.7 for the first page of a surname's
// 6,000 matches). nullopt where the walk cannot run (group keys alike, a
// household without a number); the page ends short where it reaches past
// the grouped residents (the caller then sorts them all).
std::optional<std::vector<std::int64_t>> page_of_many_matches(Cursor& cur, const std::vector<SearchMatch>& matches,
                                                              std::int64_t offset, std::int64_t limit) {
  if (!group_keys_distinct(cur)) return std::nullopt;
  const auto groups = groups_for_household_walk(cur);
  if (!groups) return std::nullopt;
  std::unordered_map<std::int64_t, std::vector<const SearchMatch*>> members;
  for (const SearchMatch& m : matches)
    if (m.household) members[m.household].push_back(&m);
  std::vector<std::int64_t> ids;
  if (members.empty()) return ids;
  const std::int64_t end = offset + limit;
  std::int64_t pos = 0;  // matches before the household being placed
  for (const Json& g : *groups) {
    if (pos >= end) break;
    // The whole group from its index, the households without matches
    // passed over here: a list of the matches' households in the statement
    // cost more to read than the group's index entries.
    cur.each_row(std::string("SELECT h.id FROM households h") +
                     (cur.kind() == StoreKind::mysql ? " FORCE INDEX (idx_group_no)" : "") +
                     " WHERE h.group_id = %s ORDER BY h.household_no, h.id",
                 {g["id"]}, [&](const std::vector<std::string>&, std::vector<Json>& cells) {
                   if (pos >= end) return;
                   auto it = members.find(as_int(cells[0]));
                   if (it == members.end()) return;
                   auto& of = it->second;
                   const auto n = static_cast<std::int64_t>(of.size());
                   if (pos + n > offset) {
                     std::sort(of.begin(), of.end(), [](const SearchMatch* a, const SearchMatch* b) {
                       return std::tie(a->head_last, a->id) < std::tie(b->head_last, b->id);
                     });
                     for (std::int64_t i = std::max<std::int64_t>(0, offset - pos); i < std::min(n, end - pos); ++i)
                       ids.push_back(of[static_cast<std::size_t>(i)]->id);
                   }
                   pos += n;
                 });
  }
  return ids;
}

// More ids than this travel to MySQL as a subquery's condition again, not as a list.
constexpr size_t kListedMatches = 30000;

// The live residents of `ids` as a condition the page's walk reads (it
// keeps the live test the walk's partial index needs), or nullopt for a
// list too long to send.
std::optional<Where> where_of_matches(StoreKind kind, const std::vector<std::int64_t>& ids) {
  Where w;
  if (kind == StoreKind::sqlite) {
    w.add("r.id IN (SELECT value FROM json_each(%s))", {Json(ids).dump()});
    return w;
  }
  if (ids.size() > kListedMatches) return std::nullopt;
  w.add("r.id IN " + placeholders(ids.size()), Args(ids.begin(), ids.end()));
  return w;
}

// One page of `matches` in the list's order (kAnyPage's, the list order in full).
std::vector<std::int64_t> page_of_matches(Cursor& cur, const std::vector<std::int64_t>& matches, std::int64_t offset,
                                          std::int64_t limit) {
  if (matches.empty() || offset >= static_cast<std::int64_t>(matches.size())) return {};
  Args args(matches.begin(), matches.end());
  args.push_back(limit);
  args.push_back(offset);
  return ids_of(cur.execute(fill_page_sql(kAnyPage, "r.id IN " + placeholders(matches.size())), args).fetchall());
}

// Up to this many matches the page's rows are read whole and in order in
// one statement: a statement fewer than the page's ids and then their rows
// (each a few tenths of a millisecond to plan on MariaDB, most of a short
// name's search), and no more rows read than a page holds.
constexpr size_t kRowsInOrder = 200;

// The page of `matches` (at most kRowsInOrder) as the rows list_residents
// shows, in page_of_matches's order.
std::vector<Json> page_rows_of_matches(Cursor& cur, const std::vector<std::int64_t>& matches, std::int64_t offset,
                                       std::int64_t limit) {
  assert(matches.size() <= kRowsInOrder);
  if (matches.empty() || offset >= static_cast<std::int64_t>(matches.size())) return {};
  Args args(matches.begin(), matches.end());
  args.push_back(limit);
  args.push_back(offset);
  return cur.execute(fill_page_sql(kRowsByIds + std::string("%W") + kAnyPageOrder, placeholders(matches.size())), args)
      .fetchall();
}

// The count of every live, living resident, its condition written exactly as
// the partial index residents_unlisted's, which SQLite then reads.
const std::string kEveryoneLivingCount =
    "SELECT (SELECT COUNT(*) FROM residents) - (SELECT COUNT(*) FROM residents INDEXED BY residents_unlisted WHERE " +
    index_keys::residents_unlisted_condition() + ") AS n";


}  // namespace

bool group_keys_distinct(Cursor& cur) {
  auto row = cur.execute("SELECT COUNT(*) AS n FROM (SELECT 1 AS one FROM village_groups GROUP BY " +
                         index_keys::group_order_keys("") + " HAVING COUNT(*) > 1) d")
                 .fetchone();
  return row && as_int((*row)["n"]) == 0;
}

std::optional<std::vector<Json>> groups_for_household_walk(Cursor& cur) {
  if (cur.execute("SELECT 1 AS one FROM households WHERE household_no IS NULL LIMIT 1").fetchone()) return std::nullopt;
  return cur.execute("SELECT id FROM village_groups ORDER BY " + index_keys::group_order_keys("") + ", id").fetchall();
}

namespace {

// The list's indexes, before a request opens its block (DDL would commit a
// MySQL transaction): the groups' order, the residents', households' and
// houses' list indexes (on MySQL the residents' list columns and the count
// of the living), and the residents' text index.
void upkeep_resident_list(Cursor& cur) {
  upkeep::village_groups_order_index(cur);
  upkeep::residents_list_indexes(cur);
  upkeep::residents_list_columns(cur);
  upkeep::residents_living_count(cur);
  upkeep::households_list_indexes(cur);
  upkeep::houses_list_indexes(cur);
  try {
    upkeep::residents_text_index(cur);
  } catch (const std::exception&) {
    // Without it the text search scans, never wrong.
  }
}

SchemaOnce list_indexes{upkeep_resident_list};

// What list_page_ids finds: the total and the page's ids, and for a page
// of few matches their rows already (in the page's order).
struct PageFound {
  std::int64_t total = 0;
  std::vector<std::int64_t> ids;
  std::optional<std::vector<Json>> rows;
};

// The total and the page of list_residents, read with the list's indexes
// `ix`.
PageFound list_page_ids(Cursor& cur, const ListFilters& f, std::int64_t offset, std::int64_t limit, bool plain,
                        const ListIndexes& ix) {
  auto count = [&](const Where& where) {
    // Every live, living resident: all residents less the few others (the
    // table's count comes from its b-tree's page headers, not its rows),
    // or on MySQL the count its triggers keep.
    if (ix.unlisted && where.everyone_living)
      return as_int(cur.execute(kEveryoneLivingCount).fetchone()->at("n"));
    auto row = cur.execute("SELECT COUNT(*) AS n FROM " + where.count_from + " WHERE " + where.sql, where.args).fetchone();
    return row ? as_int((*row)["n"]) : 0;
  };
  const std::string q = trim_copy(f.q);
  std::vector<std::int64_t> ids;
  std::int64_t total = 0;
  std::optional<std::vector<Json>> rows;
  const SearchScope scope = find_search_scope(cur, q, plain, ix);
  // The page of the matches read whole (`found`), which the clause
  // `whole` keeps as well.
  auto page_of_found = [&](const std::vector<SearchMatch>& found, const Where& whole) {
    std::vector<std::int64_t> matches;
    matches.reserve(found.size());
    for (const SearchMatch& m : found) matches.push_back(m.id);
    total = static_cast<std::int64_t>(matches.size());
    if (matches.size() <= kRowsInOrder) {
      rows = page_rows_of_matches(cur, matches, offset, limit);
      std::vector<std::int64_t> page;
      for (const Json& row : *rows) page.push_back(as_int(row.at("id")));
      return page;
    }
    if (total <= few_matches_bound(cur.kind())) return page_of_matches(cur, matches, offset, limit);
    if (offset < total) {
      auto placed = page_of_many_matches(cur, found, offset, limit);
      const auto got = placed ? static_cast<std::int64_t>(placed->size()) : 0;
      if (placed && (got == limit || offset + got == total)) return std::move(*placed);
    }
    if (auto walk = where_of_matches(cur.kind(), matches)) return page_ids(cur, *walk, ix, total, offset, limit);
    return page_ids(cur, whole, ix, total, offset, limit);
  };
  const std::string special = trim_copy(f.special);
  if (person_indexed(ix, q, plain, scope)) {
    ids = page_of_found(indexed_matches(cur, f, plain, ix, scope), build_where(cur.kind(), f, plain, ix, Search::whole, scope));
  } else if (q.empty() && cur.kind() == StoreKind::mysql &&
             (special == "veteran" || special == "party" || special == "disabled")) {
    // MySQL: a roster's residents are few enough to read whole: that read
    // is the count, and the page is placed from them as a search's is,
    // instead of a count and a walk that each read them.
    const Where w = build_where(cur.kind(), f, plain, ix);
    std::vector<SearchMatch> found;
    read_matches(cur, w, found);
    ids = page_of_found(found, w);
  } else if (q.empty()) {
    Where w = build_where(cur.kind(), f, plain, ix);
    // MySQL: the count its triggers keep, and with it each household's.
    const auto kept = w.everyone_living       ? upkeep::residents_living_count_now(cur)
                      : w.living_born_between ? upkeep::residents_living_born_count(cur, w.born_upto, w.born_after)
                                              : std::nullopt;
    w.household_counts_kept = w.everyone_living && kept.has_value();
    total = kept ? *kept : count(w);
    ids = page_ids(cur, w, ix, total, offset, limit);
  } else {
    total = count(build_where(cur.kind(), f, plain, ix, Search::person, scope));
    if (!scope.no_households) total += count(build_where(cur.kind(), f, plain, ix, Search::household_only, scope));
    ids = page_ids(cur, build_where(cur.kind(), f, plain, ix, Search::whole, scope), ix, total, offset, limit);
  }
  return {total, std::move(ids), std::move(rows)};
}

}  // namespace

Json list_residents(Cursor& cur, const ListFilters& f, std::int64_t offset, std::int64_t limit, bool plain) {
  ListIndexes ix = list_indexes_of(cur);
  PageFound found;
  try {
    found = list_page_ids(cur, f, offset, limit, plain, ix);
  } catch (const StoreError&) {
    // A MySQL register without the list's columns (a server that could not
    // add them): the same statements over the expressions. A failure of
    // another cause fails again.
    if (!ix.list_columns) throw;
    ix.list_columns = false;
    found = list_page_ids(cur, f, offset, limit, plain, ix);
  }
  const std::vector<std::int64_t>& ids = found.ids;

  Json items = Json::array();
  if (!ids.empty()) {
    std::unordered_map<std::int64_t, Json> rows;
    if (!found.rows) {
      Args args(ids.begin(), ids.end());
      found.rows = cur.execute(kRowsByIds + placeholders(ids.size()), args).fetchall();
    }
    for (Json& row : *found.rows) rows.emplace(as_int(row["id"]), std::move(row));
    auto tags = resident_tags(cur, ids);
    for (std::int64_t id : ids) {
      auto it = rows.find(id);
      if (it == rows.end()) continue;
      decorate(it->second, tags[id], plain);
      items.push_back(std::move(it->second));
    }
  }
  return {{"total", found.total}, {"items", std::move(items)}, {"online", plain}};
}

namespace {

// The veterans', party members' and disabled persons' rows of the
// residents `ids`: roster ('v', 'p', 'd'), resident_id, id, service_status.
std::vector<Json> roster_rows(Cursor& cur, const std::vector<std::int64_t>& ids) {
  if (cur.kind() == StoreKind::mysql) {
    // The ids as one JSON array that each roster joins: MariaDB plans a
    // list of hundreds of parameters as as many ranges of each index, three
    // times the time of the page's own rows.
    const std::string list = Json(ids).dump();
    const std::string of = " FROM JSON_TABLE(%s, '$[*]' COLUMNS (k BIGINT PATH '$')) AS ids JOIN ";
    try {
      return cur
          .execute("SELECT 'v' AS roster, t.resident_id, t.id, t.service_status" + of +
                       "veterans t ON t.resident_id = ids.k UNION ALL SELECT 'p', t.resident_id, t.id, NULL" + of +
                       "party_members t ON t.resident_id = ids.k UNION ALL SELECT 'd', t.resident_id, t.id, NULL" + of +
                       "disabled_persons t ON t.resident_id = ids.k",
                   {list, list, list})
          .fetchall();
    } catch (const StoreError&) {
      // A server without JSON_TABLE (MySQL before 8.0, MariaDB before
      // 10.6): the lists below.
    }
  }
  Args args;
  for (int roster = 0; roster < 3; ++roster) args.insert(args.end(), ids.begin(), ids.end());
  const std::string in = " WHERE resident_id IN " + placeholders(ids.size());
  return cur
      .execute("SELECT 'v' AS roster, resident_id, id, service_status FROM veterans" + in +
                   " UNION ALL SELECT 'p', resident_id, id, NULL FROM party_members" + in +
                   " UNION ALL SELECT 'd', resident_id, id, NULL FROM disabled_persons" + in,
               args)
      .fetchall();
}

}  // namespace

std::map<std::int64_t, std::string> resident_tags(Cursor& cur, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> veteran;
  std::set<std::int64_t> party, disabled;
  if (!ids.empty()) {
    // The three rosters in one statement, each read by its resident index;
    // a resident listed twice as a veteran shows the first row's status.
    std::map<std::int64_t, std::int64_t> first_veteran;
    for (const Json& row : roster_rows(cur, ids)) {
      const std::int64_t rid = as_int(row["resident_id"]);
      const std::string roster = as_text(row["roster"]);
      if (roster == "p") {
        party.insert(rid);
      } else if (roster == "d") {
        disabled.insert(rid);
      } else if (auto seen = first_veteran.find(rid); seen == first_veteran.end() || as_int(row["id"]) < seen->second) {
        first_veteran[rid] = as_int(row["id"]);
        veteran[rid] = roster_sync::normalize_veteran_status(as_text(row.value("service_status", Json())));
      }
    }
  }
  std::map<std::int64_t, std::string> out;
  for (std::int64_t id : ids) {
    std::string tags;
    auto add = [&](const std::string& t) { tags += (tags.empty() ? "" : "、") + t; };
    if (auto it = veteran.find(id); it != veteran.end()) add(it->second);
    if (party.count(id)) add("党员");
    if (disabled.count(id)) add("残疾人");
    out[id] = tags;
  }
  return out;
}

std::string resident_tags(Cursor& cur, std::int64_t rid) { return resident_tags(cur, std::vector<std::int64_t>{rid})[rid]; }

void decorate(Json& row, const std::string& tags, bool plain) {
  row["special_tags"] = tags;
  id_card_util::attach_resident_age(row);
  row["id_card"] = mask_id_card(as_text(row.value("id_card", Json())), plain);
  row["phone"] = mask_phone(as_text(row.value("phone", Json())), plain);
  mask_free_text(row, plain);
  if (as_text(row.value("life_status", Json())).empty()) row["life_status"] = "在世";
  for (const char* k : {"group_name", "group_code"})
    if (row.value(k, Json()).is_null()) row[k] = "";
}

Json serialize_row(Json row, bool online, bool do_mask) {
  if (!row.is_object()) return row;
  if (do_mask) {
    row["id_card"] = mask_id_card(as_text(row.value("id_card", Json())), online);
    row["phone"] = mask_phone(as_text(row.value("phone", Json())), online);
    mask_free_text(row, online);
  }
  for (auto& [k, v] : row.items()) {
    if (k.size() < 6 || k.compare(k.size() - 6, 6, "amount") != 0 || !v.is_string()) continue;
    try {
      size_t used = 0;
      double d = std::stod(v.get<std::string>(), &used);
      if (used == v.get<std::string>().size()) v = d;
    } catch (const std::exception&) {
      // Not a number: kept as text.
    }
  }
  return row;
}

std::vector<Json> find_id_card_dupes(Cursor& cur, const std::string& id_card, std::optional<std::int64_t> exclude_id) {
  std::string number = trim_copy(id_card);
  if (number.empty()) return {};
  if (exclude_id)
    return cur.execute(
                  "SELECT id, name, id_card, phone, household_id FROM residents "
                  "WHERE " + live_condition("") + " AND id_card = %s AND id <> %s ORDER BY id",
                  {number, *exclude_id})
        .fetchall();
  return cur.execute(
                "SELECT id, name, id_card, phone, household_id FROM residents "
                "WHERE " + live_condition("") + " AND id_card = %s ORDER BY id",
                {number})
      .fetchall();
}

void refuse_id_card_dupe(Cursor& cur, const std::string& id_card, std::optional<std::int64_t> exclude_id) {
  auto dupes = find_id_card_dupes(cur, id_card, exclude_id);
  if (!dupes.empty())
    throw HttpError(400, "身份证号已存在：#" + std::to_string(as_int(dupes[0]["id"])) + " " +
                             as_text(dupes[0]["name"]));
}

}  // namespace helin::resident_rows
