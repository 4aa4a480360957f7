// Upkeep of the gram index of the lists' text search (search_grams.h,
// table_upkeep.h): its tables, the triggers that keep each kind's rows and
// the build of a kind's rows from its table.
#include "api/store/upkeep/search_grams.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::search_grams {

const std::vector<GramSource>& gram_sources() {
  static const std::vector<GramSource> sources = {
      {GramKind::resident_name, "residents", {"name"}, false, true, false},
      {GramKind::resident_numbers, "residents", {"id_card", "phone"}, false, true, false},
      {GramKind::household_head, "households", {"head_name"}, true, true},
      {GramKind::household_place, "households", {"household_no", "actual_address"}, true, true},
      {GramKind::house_place, "houses", {"address", "room_no"}, true, true},
      {GramKind::group_name, "village_groups", {"name"}, true, true},
      {GramKind::card_text, "head_onecards", {"head_name", "card_no", "bank_account", "group_name"}, false, false},
      {GramKind::card_numbers, "head_onecards", {"id_card", "phone"}, false, false},
      // A roster holds a few thousand rows: digits alone are scanned.
      {GramKind::veteran_text, "veterans", {"name", "military_type", "service_status", "address"}, false, false},
      {GramKind::veteran_numbers, "veterans", {"id_card", "phone"}, false, false},
      {GramKind::party_text, "party_members", {"name", "party_branch", "duty", "introducer"}, false, false},
      {GramKind::party_address, "party_members", {"address"}, false, false},
      {GramKind::party_numbers, "party_members", {"id_card", "phone"}, false, false},
      {GramKind::dibao_text, "dibao_households", {"head_name", "category", "address"}, false, false},
      {GramKind::dibao_numbers, "dibao_households", {"id_card", "phone"}, false, false},
      {GramKind::tekun_text, "tekun_households", {"head_name", "support_type", "address"}, false, false},
      {GramKind::tekun_numbers, "tekun_households", {"id_card", "phone"}, false, false},
      {GramKind::disabled_text, "disabled_persons", {"name", "disability_type", "certificate_no", "address"}, false, false},
      {GramKind::disabled_numbers, "disabled_persons", {"id_card", "phone"}, false, false},
  };
  return sources;
}

std::vector<GramKind> kinds_of_columns(std::string_view table, const std::vector<std::string>& columns) {
  const std::set<std::string> wanted(columns.begin(), columns.end());
  std::set<std::string> held;
  std::vector<GramKind> out;
  for (const GramSource& s : gram_sources()) {
    if (s.table != table) continue;
    const auto in = std::count_if(s.columns.begin(), s.columns.end(), [&](const std::string& c) { return wanted.count(c) > 0; });
    if (in == 0) continue;
    if (in != static_cast<std::ptrdiff_t>(s.columns.size())) return {};
    held.insert(s.columns.begin(), s.columns.end());
    out.push_back(s.kind);
  }
  if (held != wanted) return {};
  return out;
}

const GramSource& gram_source(GramKind kind) {
  for (const GramSource& s : gram_sources())
    if (s.kind == kind) return s;
  throw std::out_of_range("no such gram kind");
}

bool is_gram_table(std::string_view name) {
  return name == kGramsTable || name == kPositionsTable || name == kKindsTable || name == kDigitsTable;
}

}  // namespace helin::search_grams

namespace helin::upkeep {

namespace {

using search_grams::GramKind;
using search_grams::GramSource;

// Bumped whenever what a kind's rows hold changes: a kind made by another
// version is built anew.
constexpr int kGramsVersion = 4;

int kind_number(GramKind kind) { return static_cast<int>(kind); }

// MySQL: the session variable, one a kind, under which its triggers keep
// nothing (a write of most of its texts, which makes its rows anew at its end).
std::string aside_variable(GramKind kind) { return "@helin_search_grams_aside_" + std::to_string(kind_number(kind)); }

// What a kind's rows are made of: its state row holds it, and rows made by
// anything else (another version, other columns) are built anew.
std::string gram_recipe(const GramSource& s, StoreKind store) {
  std::string recipe = "v" + std::to_string(kGramsVersion) + " " + s.table + "(";
  for (size_t i = 0; i < s.columns.size(); ++i) recipe += (i ? "," : "") + s.columns[i];
  return recipe + ") digit-trigrams=" + (s.digit_trigrams(store) ? "1" : "0") +
         " positions=" + std::to_string(search_grams::kGramPositions);
}

std::string gram_trigger(GramKind kind, const char* event) {
  return "search_grams_" + std::to_string(kind_number(kind)) + "_after_" + event;
}

// The statements of one store that make a kind's gram rows out of a row
// `r` (new, old, or the table's alias in the build).
class GramText {
 public:
  GramText(StoreKind store, const GramSource& source) : sqlite_(store == StoreKind::sqlite), source_(source) {
    trigrams_ = source.digit_trigrams(store);
  }

  // SELECT kind, gram, ref: every gram row of the row `r`. `from` is the
  // table the build reads (as `r`), empty in a trigger; `old`, in an update
  // trigger, the row before it: then only the columns it changed give rows.
  std::string rows(const std::string& r, const std::string& from, const std::string& old = "") const {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : " UNION ALL ") + part; };
    const std::string kind = std::to_string(kind_number(source_.kind));
    const std::string positions = std::string(search_grams::kPositionsTable) + " p";
    const std::string source_rows = from.empty() ? positions : from + " " + r + " CROSS JOIN " + positions;
    for (const std::string& c : source_.columns) {
      const std::string col = r + "." + c;
      const std::string changed =
          old.empty() ? "" : "(" + moved(old, r) + " OR " + this->changed(old + "." + c, col) + ") AND ";
      // The last character alone: every other one begins a bigram.
      add("SELECT " + kind + " AS kind, " + fold(substring(col, length(col), 1)) + " AS gram, " + r + ".id AS ref" +
          (from.empty() ? (sqlite_ ? std::string() : std::string(" FROM DUAL")) : " FROM " + from + " " + r) +
          " WHERE " + changed + length(col) + " BETWEEN 1 AND " + std::to_string(search_grams::kGramPositions) +
          " AND NOT (" + last_is_digit(col) + ")");
      for (int size = 2; size <= 3; ++size) {
        if (size == 3 && !trigrams_) break;
        add("SELECT " + kind + " AS kind, " + fold(substring(col, "p.n", size)) + " AS gram, " + r +
            ".id AS ref FROM " + source_rows + " WHERE " + changed + kept_at(col, size));
      }
      // The marker of a text the positions cannot cover whole.
      add("SELECT -" + kind + " AS kind, '' AS gram, " + r + ".id AS ref" +
          (from.empty() ? (sqlite_ ? std::string() : std::string(" FROM DUAL")) : " FROM " + from + " " + r) +
          " WHERE " + changed + uncovered(col));
    }
    return out;
  }

  // Whether the text `after` differs from `before`, byte for byte.
  std::string changed(const std::string& before, const std::string& after) const {
    return sqlite_ ? before + " IS NOT " + after
                   : "NOT (CAST(" + before + " AS BINARY) <=> CAST(" + after + " AS BINARY))";
  }
  // Whether the row `after` has another id than `before`.
  std::string moved(const std::string& before, const std::string& after) const {
    return sqlite_ ? before + ".id IS NOT " + after + ".id" : "NOT (" + before + ".id <=> " + after + ".id)";
  }

  // SQLite, for a kind without trigrams of digits: whether the row `r` may
  // have a gram row, a text holding a character other than a digit or one
  // with a marker ("" for a kind with trigrams, whose texts all may).
  std::string may_have_grams(const std::string& r) const {
    if (!sqlite_ || trigrams_) return "";
    std::string out;
    for (const std::string& c : source_.columns) {
      const std::string col = r + "." + c;
      out += (out.empty() ? "" : " OR ") + col + " GLOB '*[^0-9]*' OR " + uncovered(col);
    }
    return "(" + out + ")";
  }

 private:
  std::string last_is_digit(const std::string& col) const {
    const std::string last = substring(col, length(col), 1);
    return last + (sqlite_ ? " GLOB '[0-9]'" : " IN ('0', '1', '2', '3', '4', '5', '6', '7', '8', '9')");
  }
  // The positions p.n where the text has a kept gram of `size` characters:
  // bigrams holding a character other than a digit, trigrams of digits
  // alone.
  std::string kept_at(const std::string& col, int size) const {
    std::string keep = size == 3 ? all_digits(col, size) : "NOT (" + all_digits(col, size) + ")";
    // SQLite: a text of digits alone (most numbers) has no such gram, and
    // is passed over whole, not position by position.
    if (size == 2 && sqlite_) keep = col + " GLOB '*[^0-9]*' AND " + keep;
    // p.n's bound alone on its side, so the positions are read as a range.
    return "p.n <= " + length(col) + " - " + std::to_string(size - 1) + " AND " + keep;
  }
  std::string fold(const std::string& e) const { return sqlite_ ? "lower(" + e + ")" : e; }
  std::string substring(const std::string& col, const std::string& at, int size) const {
    return std::string(sqlite_ ? "substr(" : "SUBSTRING(") + col + ", " + at + ", " + std::to_string(size) + ")";
  }
  std::string length(const std::string& col) const {
    return std::string(sqlite_ ? "length(" : "CHAR_LENGTH(") + col + ")";
  }
  // Whether the `size` characters at p.n are all digits, as the store
  // compares them (MySQL: in the column's collation, where full-width and
  // other digits equal the ASCII ones).
  std::string all_digits(const std::string& col, int size) const {
    // SQLite: one GLOB of the gram itself.
    if (sqlite_) return substring(col, "p.n", size) + " GLOB '" + [size] {
      std::string digits;
      for (int i = 0; i < size; ++i) digits += "[0-9]";
      return digits;
    }() + "'";
    std::string out;
    for (int i = 0; i < size; ++i) {
      const std::string at = i ? "p.n + " + std::to_string(i) : "p.n";
      out += (i ? " AND " : "") + substring(col, at, 1) + " IN ('0', '1', '2', '3', '4', '5', '6', '7', '8', '9')";
    }
    return out;
  }
  // Text whose characters the positions do not all reach. On SQLite also a
  // blob, and text holding a NUL, past which length() and substr() see
  // nothing while instr() does.
  std::string uncovered(const std::string& col) const {
    const std::string longer = length(col) + " > " + std::to_string(search_grams::kGramPositions);
    if (!sqlite_) return longer;
    return "(" + longer + " OR typeof(" + col + ") = 'blob' OR instr(" + col + ", char(0)) > 0)";
  }

  bool sqlite_;
  bool trigrams_ = false;
  const GramSource& source_;
};

std::string insert_rows(StoreKind store, const GramText& text, const std::string& r, const std::string& from,
                        const std::string& old = "") {
  return std::string(store == StoreKind::sqlite ? "INSERT OR IGNORE" : "INSERT IGNORE") +
         " INTO search_grams (kind, gram, ref) " + text.rows(r, from, old);
}

// The triggers that keep a kind's rows, after an insert and after an
// update of the kind's text: they add the grams of the new text (of an
// update, of the columns it changed) and leave those of a text replaced or
// deleted behind. A gram row is an entry of the index's b-tree, which a
// save writes to wherever it falls, and deleting the old grams cost more
// than the new ones' insert; the rows left behind are only extra
// candidates, which the LIKE turns down, until the kind is made anew
// (search_grams_index, once it has grown a quarter since it was made).
std::vector<std::string> gram_triggers(StoreKind store, const GramSource& s) {
  const GramText text(store, s);
  const std::string table = s.table;
  const std::string insert_trigger = "CREATE TRIGGER " + gram_trigger(s.kind, "insert") + " AFTER INSERT ON " + table;
  const std::string update_trigger = "CREATE TRIGGER " + gram_trigger(s.kind, "update") + " AFTER UPDATE";
  if (store == StoreKind::sqlite) {
    std::string changed, columns = "id";
    for (const std::string& c : s.columns) {
      columns += ", " + c;
      changed += " OR old." + c + " IS NOT new." + c;
    }
    // A kind without trigrams of digits has no gram in texts of digits
    // alone (most numbers): its triggers do not run for them.
    const std::string worth = text.may_have_grams("new");
    const std::string when_new = worth.empty() ? "" : " WHEN " + worth;
    return {insert_trigger + when_new + " BEGIN " + insert_rows(store, text, "new", "") + "; END",
            update_trigger + " OF " + columns + " ON " + table + " WHEN (old.id IS NOT new.id" + changed + ")" +
                (worth.empty() ? "" : " AND " + worth) + " BEGIN " + insert_rows(store, text, "new", "", "old") +
                "; END"};
  }
  // MySQL fires an update trigger on every update: the text is compared
  // byte for byte first. A session writing most of the kind's texts (its
  // aside_variable set) makes the rows anew itself afterwards.
  std::string changed;
  for (const std::string& c : s.columns) changed += " OR NOT (CAST(OLD." + c + " AS BINARY) <=> CAST(NEW." + c + " AS BINARY))";
  const std::string keeping = aside_variable(s.kind) + " IS NULL";
  return {insert_trigger + " FOR EACH ROW BEGIN IF " + keeping + " THEN " + insert_rows(store, text, "NEW", "") +
              "; END IF; END",
          update_trigger + " ON " + table + " FOR EACH ROW BEGIN IF " + keeping + " AND (NOT (OLD.id <=> NEW.id)" +
              changed + ") THEN " + insert_rows(store, text, "NEW", "", "OLD") + "; END IF; END"};
}

// The kind's triggers, those of earlier versions (after a delete) too.
void drop_gram_triggers(Cursor& cur, GramKind kind) {
  for (const char* event : {"insert", "update", "delete"}) cur.execute("DROP TRIGGER IF EXISTS " + gram_trigger(kind, event));
}

// The names of a kind's triggers.
std::vector<std::string> gram_trigger_names(GramKind kind) {
  return {gram_trigger(kind, "insert"), gram_trigger(kind, "update")};
}

// ---- the tables ----

// The collation of the columns the index's grams are compared in (MySQL):
// the gram column's when the table stands, else residents.name's.
std::string mysql_gram_collation(Cursor& cur) {
  for (const auto& [table, column] : {std::pair<const char*, const char*>{search_grams::kGramsTable, "gram"},
                                      std::pair<const char*, const char*>{"residents", "name"}}) {
    auto row = cur.execute("SELECT collation_name AS c FROM information_schema.columns WHERE table_schema = DATABASE() "
                           "AND table_name = %s AND column_name = %s",
                           {std::string(table), std::string(column)})
                   .fetchone();
    if (row && !as_text((*row)["c"]).empty()) return as_text((*row)["c"]);
  }
  throw StoreError("the residents table has no text collation");
}

// A collation name from the catalogue, spliced into DDL: letters, digits
// and underscores only.
bool plain_collation_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string positions_values() {
  std::string values;
  for (int n = 1; n <= search_grams::kGramPositions; ++n) values += (n > 1 ? ", (" : "(") + std::to_string(n) + ")";
  return values;
}

void make_gram_tables(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    cur.execute("CREATE TABLE IF NOT EXISTS search_grams (kind INTEGER NOT NULL, gram TEXT NOT NULL, "
                "ref INTEGER NOT NULL, PRIMARY KEY (kind, gram, ref)) WITHOUT ROWID");
    search_gram_positions(cur);
    cur.execute("CREATE TABLE IF NOT EXISTS search_gram_kinds (kind INTEGER PRIMARY KEY, recipe TEXT NOT NULL, "
                "built_rows INTEGER NOT NULL DEFAULT 0)");
    return;
  }
  const std::string collation = mysql_gram_collation(cur);
  if (!plain_collation_name(collation)) throw StoreError("unexpected collation name");
  const std::string charset = collation.substr(0, collation.find('_'));
  cur.execute("CREATE TABLE IF NOT EXISTS search_grams (kind TINYINT NOT NULL, gram VARCHAR(3) NOT NULL, "
              "ref INT NOT NULL, PRIMARY KEY (kind, gram, ref)) ENGINE=InnoDB DEFAULT CHARSET=" + charset +
              " COLLATE=" + collation);
  cur.execute("CREATE TABLE IF NOT EXISTS search_gram_positions (n SMALLINT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  cur.execute("CREATE TABLE IF NOT EXISTS search_gram_kinds (kind TINYINT NOT NULL PRIMARY KEY, "
              "recipe VARCHAR(255) NOT NULL, built_rows BIGINT NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  cur.execute("CREATE TABLE IF NOT EXISTS search_gram_digits (c VARCHAR(1) NOT NULL PRIMARY KEY) ENGINE=InnoDB "
              "DEFAULT CHARSET=" + charset + " COLLATE=" + collation);
  cur.execute("INSERT IGNORE INTO search_gram_positions (n) VALUES " + positions_values());
  cur.execute("INSERT IGNORE INTO search_gram_digits (c) VALUES ('0'), ('1'), ('2'), ('3'), ('4'), ('5'), ('6'), "
              "('7'), ('8'), ('9')");
}

// MySQL: whether every column of `s` compares in `collation`, as the gram
// column does.
bool mysql_columns_in_collation(Cursor& cur, const GramSource& s, const std::string& collation) {
  Args args{std::string(s.table), collation};
  std::string marks;
  for (const std::string& c : s.columns) {
    marks += marks.empty() ? "%s" : ", %s";
    args.push_back(c);
  }
  auto row = cur.execute("SELECT COUNT(*) AS n FROM information_schema.columns WHERE table_schema = DATABASE() "
                         "AND table_name = %s AND collation_name = %s AND column_name IN (" + marks + ")",
                         args)
                 .fetchone();
  return row && as_int((*row)["n"]) == static_cast<std::int64_t>(s.columns.size());
}

// The kinds whose triggers both stand.
std::set<GramKind> kinds_with_triggers(Cursor& cur) {
  std::set<std::string> names;
  const std::string query =
      cur.kind() == StoreKind::sqlite
          ? "SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, 13) = 'search_grams_'"
          : "SELECT trigger_name AS name FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND "
            "trigger_name LIKE 'search!_grams!_%' ESCAPE '!'";
  for (const Json& row : cur.execute(query).fetchall()) names.insert(as_text(row["name"]));
  std::set<GramKind> out;
  for (const GramSource& s : search_grams::gram_sources()) {
    const auto wanted = gram_trigger_names(s.kind);
    if (std::all_of(wanted.begin(), wanted.end(), [&](const std::string& n) { return names.count(n) > 0; }))
      out.insert(s.kind);
  }
  return out;
}

// The kinds that have grown by more than a quarter (and a thousand rows)
// since they were made: rows left behind by edits, or a register grown,
// which a new build makes exact again. One count of the whole index.
std::set<GramKind> grown_kinds(Cursor& cur) {
  std::map<std::int64_t, std::int64_t> rows;
  for (const Json& row : cur.execute("SELECT ABS(kind) AS k, COUNT(*) AS n FROM search_grams GROUP BY ABS(kind)").fetchall())
    rows[as_int(row["k"])] = as_int(row["n"]);
  std::set<GramKind> out;
  for (const Json& row : cur.execute("SELECT kind, built_rows FROM search_gram_kinds").fetchall()) {
    const std::int64_t built = as_int(row["built_rows"]);
    if (rows[as_int(row["kind"])] > built + built / 4 + 1000) out.insert(static_cast<GramKind>(as_int(row["kind"])));
  }
  return out;
}

// Whether the kind's table stands with all its columns (a column an
// upkeep step adds may be missing yet: the kind waits for the next start).
// A trigger naming a missing column would fail every write of the table.
bool gram_source_stands(Cursor& cur, const GramSource& s) {
  const std::set<std::string> names = column_names(cur, s.table);
  if (!names.count("id")) return false;
  return std::all_of(s.columns.begin(), s.columns.end(), [&](const std::string& c) { return names.count(c) > 0; });
}

// The kinds to make anew of `kinds`: those whose table stands with all
// their columns and that are not whole (made by this version's rule, their
// triggers standing, not grown).
std::vector<const GramSource*> kinds_to_build(Cursor& cur, const std::vector<GramKind>& kinds) {
  std::map<std::int64_t, std::string> recipes;
  for (const Json& row : cur.execute("SELECT kind, recipe FROM search_gram_kinds").fetchall())
    recipes[as_int(row["kind"])] = as_text(row["recipe"]);
  const std::set<GramKind> triggered = kinds_with_triggers(cur);
  const std::set<GramKind> grown = grown_kinds(cur);
  std::vector<const GramSource*> out;
  for (GramKind kind : kinds) {
    const GramSource& s = search_grams::gram_source(kind);
    if (!s.kept_on(cur.kind()) || !gram_source_stands(cur, s)) continue;
    const auto recipe = recipes.find(kind_number(kind));
    const bool whole = recipe != recipes.end() && recipe->second == gram_recipe(s, cur.kind()) &&
                       triggered.count(kind) > 0 && grown.count(kind) == 0;
    if (!whole) out.push_back(&s);
  }
  return out;
}

// The kind's rows from its table, in key order (the b-tree is written from
// one end to the other); how many it wrote.
std::int64_t fill_gram_kind(Cursor& cur, const GramSource& s) {
  cur.execute(insert_rows(cur.kind(), GramText(cur.kind(), s), "r", s.table) + " ORDER BY 1, 2, 3");
  return cur.rowcount();
}

// The kind's rows made anew from its table, its triggers first: a write
// after them is kept by them, one before is read by the fill (which skips
// what a trigger made meanwhile).

void build_gram_kind(Cursor& cur, const GramSource& s) {
  const StoreKind store = cur.kind();
  const int k = kind_number(s.kind);
  cur.execute("DELETE FROM search_gram_kinds WHERE kind = %s", {k});
  drop_gram_triggers(cur, s.kind);
  cur.execute("DELETE FROM search_grams WHERE kind IN (%s, %s)", {k, -k});
  for (const std::string& trigger : gram_triggers(store, s)) cur.execute(trigger);
  const std::int64_t built = fill_gram_kind(cur, s);
  cur.execute("INSERT INTO search_gram_kinds (kind, recipe, built_rows) VALUES (%s, %s, %s)",
              {k, gram_recipe(s, store), built});
}

void build_sqlite_gram_kinds(Cursor& cur, const std::vector<GramKind>& kinds) {
  if (table_exists(cur, search_grams::kKindsTable) && kinds_to_build(cur, kinds).empty()) return;
  // Under the write lock, in one transaction: no write falls between the
  // fill and the triggers, and a failed build leaves nothing. The block's
  // commit ends it.
  cur.execute("BEGIN IMMEDIATE");
  try {
    make_gram_tables(cur);
    for (const GramSource* s : kinds_to_build(cur, kinds)) build_gram_kind(cur, *s);
  } catch (...) {
    try {
      cur.execute("ROLLBACK");
    } catch (...) {
      // The connection's close rolls back as well.
    }
    throw;
  }
}

// MySQL: each statement of a build commits (DDL), so a named lock keeps two
// servers' builds apart, and a kind counts as whole only once its state row
// is written, after its fill.
void build_mysql_gram_kinds(Cursor& cur, const std::vector<GramKind>& kinds) {
  auto got = cur.execute("SELECT GET_LOCK(CONCAT(DATABASE(), '.search_grams'), 600) AS got").fetchone();
  if (!got || (*got)["got"].is_null() || as_int((*got)["got"]) != 1) throw BusyError("the gram index is being built");
  auto release = [&] {
    try {
      cur.execute("SELECT RELEASE_LOCK(CONCAT(DATABASE(), '.search_grams')) AS released");
    } catch (const std::exception&) {
      // Closing the connection releases it as well.
    }
  };
  try {
    make_gram_tables(cur);
    const std::string collation = mysql_gram_collation(cur);
    for (const GramSource* source : kinds_to_build(cur, kinds)) {
      const GramSource& s = *source;
      const GramKind kind = s.kind;
      if (!mysql_columns_in_collation(cur, s, collation)) {
        // Grams compared in another collation than the LIKE's could miss
        // rows it finds: this kind's searches scan.
        cur.execute("DELETE FROM search_gram_kinds WHERE kind = %s", {kind_number(kind)});
        drop_gram_triggers(cur, kind);
        continue;
      }
      try {
        build_gram_kind(cur, s);
      } catch (...) {
        // A kind without its triggers must not keep rows that go stale.
        try {
          drop_gram_triggers(cur, kind);
        } catch (...) {
        }
        throw;
      }
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace

void search_gram_positions(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  cur.execute("CREATE TABLE IF NOT EXISTS search_gram_positions (n INTEGER PRIMARY KEY)");
  cur.execute("INSERT OR IGNORE INTO search_gram_positions (n) VALUES " + positions_values());
}

std::string sqlite_short_grams(const std::string& col) {
  const std::string within = col + " GLOB '*[^0-9]*' AND p.n <= length(" + col + ")";
  return "COALESCE((SELECT group_concat(g, '') FROM (SELECT substr(" + col + ", p.n, 1) || char(1, 1) AS g FROM " +
         search_grams::kPositionsTable + " p WHERE " + within + " AND NOT (substr(" + col +
         ", p.n, 1) GLOB '[0-9]') UNION ALL SELECT substr(" + col + ", p.n, 2) || char(1) AS g FROM " +
         search_grams::kPositionsTable + " p WHERE " + within + " - 1 AND NOT (substr(" + col +
         ", p.n, 2) GLOB '[0-9][0-9]') UNION ALL SELECT char(2, 2, 2) AS g WHERE length(" + col + ") > " +
         std::to_string(search_grams::kGramPositions) + " OR typeof(" + col + ") = 'blob' OR instr(" + col +
         ", char(0)) > 0)), '')";
}

void search_grams_index(Cursor& cur, const std::vector<search_grams::GramKind>& kinds) {
  if (cur.kind() == StoreKind::sqlite)
    build_sqlite_gram_kinds(cur, kinds);
  else
    build_mysql_gram_kinds(cur, kinds);
}

std::vector<search_grams::GramKind> search_grams_set_aside(Cursor& cur,
                                                           std::optional<std::vector<search_grams::GramKind>> kinds) {
  std::vector<GramKind> aside;
  for (GramKind kind : search_grams_whole(cur))
    if (!kinds || std::find(kinds->begin(), kinds->end(), kind) != kinds->end()) aside.push_back(kind);
  for (GramKind kind : aside) {
    if (cur.kind() == StoreKind::mysql)
      cur.execute("SET " + aside_variable(kind) + " = 1");
    else
      drop_gram_triggers(cur, kind);  // DDL is part of SQLite's transaction: a rollback brings them back
    cur.execute("DELETE FROM search_grams WHERE kind IN (%s, %s)", {kind_number(kind), -kind_number(kind)});
  }
  return aside;
}

void search_grams_make_anew(Cursor& cur, const std::vector<search_grams::GramKind>& kinds) {
  for (GramKind kind : kinds) {
    const GramSource& s = search_grams::gram_source(kind);
    if (cur.kind() == StoreKind::sqlite)
      for (const std::string& trigger : gram_triggers(cur.kind(), s)) cur.execute(trigger);
    // Exact again: the next growth is counted from here.
    cur.execute("UPDATE search_gram_kinds SET built_rows = %s WHERE kind = %s", {fill_gram_kind(cur, s), kind_number(kind)});
    if (cur.kind() == StoreKind::mysql) cur.execute("SET " + aside_variable(kind) + " = NULL");
  }
}

std::set<search_grams::GramKind> search_grams_whole(Cursor& cur) {
  std::set<search_grams::GramKind> out;
  std::vector<Json> states;
  try {
    states = cur.execute("SELECT kind, recipe FROM search_gram_kinds").fetchall();
  } catch (const StoreError&) {
    return out;  // a register without the index
  }
  // A MySQL kind's state row is written after its triggers and deleted
  // before they are dropped; SQLite's triggers are asked after.
  const std::set<GramKind> triggered =
      cur.kind() == StoreKind::sqlite ? kinds_with_triggers(cur) : std::set<GramKind>{};
  for (const Json& row : states) {
    const std::int64_t k = as_int(row["kind"]);
    for (const GramSource& s : search_grams::gram_sources()) {
      if (kind_number(s.kind) != k || !s.kept_on(cur.kind()) || as_text(row["recipe"]) != gram_recipe(s, cur.kind()))
        continue;
      if (cur.kind() == StoreKind::mysql || triggered.count(s.kind)) out.insert(s.kind);
    }
  }
  return out;
}

}  // namespace helin::upkeep
