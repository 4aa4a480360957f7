/*
 * Turns loosely typed import cells into text, dates and numbers, and finds, opens and ends rows of
 * resident_benefits, where a null end_date marks a record as open. The single-record functions
 * query the table each time; RosterBook loads live residents, live households and open records
 * once and answers from memory. During an import, open_from_row works out whom a row concerns,
 * skips persons has_open already finds, and queues the rest. Queuing marks a record as open at
 * once, but it reaches the table only through flush, so flush must run before reload_open, which
 * drops what is still queued.
 */
#include "api/register/benefit_records.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "api/http/validate.h"
#include "api/register/import_cells.h"
#include "api/register/live_rows.h"
#include "api/register/roster_sync.h"
#include "api/store/sql_text.h"
#include "common/benefit_labels.h"
#include "common/money.h"
#include "common/text.h"

namespace helin::benefit_records {

namespace {

// The fifteen columns stand in the same order as the values in record_args; a column added here
// needs its value at the same place there.
const char* kInsertRecord =
    "INSERT INTO resident_benefits (resident_id, household_id, id_card, name, benefit_type, benefit_label, category,"
    " amount, unit, start_date, end_date, year, source, source_ref, remark)"
    " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)";

// An absent value becomes a JSON null rather than an empty string or a zero; for end_date that
// null is what keeps the new record open.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json();
}

Args record_args(const NewRecord& r) {
  return {or_null(r.resident_id), or_null(r.household_id), r.id_card, r.name,           r.type,
          r.label,                r.category,              stored_amount(r.amount),      r.unit,
          or_null(r.start_date),  or_null(r.end_date),     or_null(r.year),              r.source,
          or_null(r.source_ref),  r.remark};
}

// The shortest text that reads back as `d`, with ".0" on whole values.
std::string real_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[40];
  // Tries one digit more each time until the text reads back as the same double: 0.1 stops at one
  // digit, 0.25 at two. Seventeen significant digits are enough for any finite double, so the last
  // try succeeds.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Empty text is refused as well, so a date with a missing part, such as "2024--05", fails here and
// std::atoi is handed nothing but digits.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The reference points into the row's own data or at the shared null of RowFields::operator[], so
// it stays valid after a RowFields made on the fly from a plain Json is gone.
const Json& field(const RowFields& row, const char* key) { return row[key]; }

std::string text_of(const RowFields& row, const char* key) { return cell(row[key]); }

// The order of the keys is their priority; a blank cell counts as missing and the next key is
// tried.
std::string first_cell(const RowFields& row, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string v = text_of(row, k);
    if (!v.empty()) return v;
  }
  return {};
}

std::optional<std::int64_t> nonzero(std::int64_t n) {
  return n ? std::optional<std::int64_t>(n) : std::nullopt;
}

}  // namespace

// --- readers ---

std::string cell(const Json& v) {
  // Null and blank text both come out as "", which gives callers one test for a missing cell.
  // Types are kept apart below because a float goes through real_text (7.0 gives "7.0") while an
  // integer is written without a fraction.
  if (v.is_null()) return {};
  if (v.is_number_float()) return real_text(v.get<double>());
  if (v.is_number_integer()) return v.dump();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_string()) return trim_copy(v.get<std::string>());
  return trim_copy(v.dump());
}

// Accepts a four-digit year first, with "-" or "/" between the parts, and answers in zero-padded
// form: "2024/3/5" gives "2024-03-05". Only the first ten characters are read, which drops the
// time from "2024-03-05 08:00". Anything else gives nullopt, leaving the caller to choose a
// default.
std::optional<std::string> parse_date(const Json& v) {
  std::string s = cell(v);
  if (s.empty()) return std::nullopt;
  for (char& c : s)
    if (c == '/') c = '-';
  std::string_view head = std::string_view(s).substr(0, 10);
  size_t d1 = head.find('-');
  if (d1 != 4) return std::nullopt;
  size_t d2 = head.find('-', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  std::string_view y = head.substr(0, 4), m = head.substr(d1 + 1, d2 - d1 - 1), d = head.substr(d2 + 1);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d) || m.size() > 2 || d.size() > 2) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(std::atoi(std::string(y).c_str())),
                                   std::chrono::month(static_cast<unsigned>(std::atoi(std::string(m).c_str()))),
                                   std::chrono::day(static_cast<unsigned>(std::atoi(std::string(d).c_str())))};
  // The digits alone don't make a date: ok() refuses month 13 or 30 February, and the second test
  // refuses year 0000.
  if (!date.ok() || int(date.year()) < 1) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
  return std::string(buf);
}

// Text may carry thousands separators: "1,200.50" loses its comma and reads as 1200.5. Blank,
// unreadable and non-finite input all give the fallback, so callers can't tell them apart from a
// cell that holds the fallback value.
double parse_float(const Json& v, double fallback) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? d : fallback;
  }
  std::string s;
  for (char c : cell(v))
    if (c != ',') s += c;
  s = trim_copy(s);
  if (s.empty()) return fallback;
  std::optional<double> d = read_number(s);
  return d && std::isfinite(*d) ? *d : fallback;
}

// A JSON integer is returned untouched; other input goes through a double and is cut towards zero,
// so "3.9" gives 3 and "-3.9" gives -3.
std::int64_t parse_int(const Json& v, std::int64_t fallback) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  std::string s = cell(v);
  if (s.empty()) return fallback;
  std::optional<double> d = read_number(s);
  // Within 64 bits: below 2^63 in magnitude.
  if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9223372036854775808.0) return fallback;
  return static_cast<std::int64_t>(std::trunc(*d));
}

std::string cell_of(const Json& row, const char* key) { return cell(RowFields(row)[key]); }

// Serves two row shapes: a JSON record, or parallel lists of names and cells, where the first of
// two equal names wins. A missing key yields a shared null, so callers treat absent and null cells
// alike.
const Json& RowFields::operator[](std::string_view key) const {
  static const Json none;
  if (record_) {
    if (!record_->is_object()) return none;
    auto it = record_->find(key);
    return it == record_->end() ? none : *it;
  }
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == key) return (*cells_)[i];
  return none;
}

// --- one record ---

std::optional<std::int64_t> find_open(Cursor& cur, std::string_view type, const Person& person,
                                      std::optional<std::int64_t> year) {
  // The resident id decides when there is one, and the ID number is used only without it; with
  // neither, no query runs. Leaving out the year matches records of any year, and of several
  // matches the lowest id is returned.
  std::string sql = "SELECT id FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL AND ";
  Args args{std::string(type)};
  if (person.resident_id) {
    sql += "resident_id = %s";
    args.push_back(*person.resident_id);
  } else if (!person.id_card.empty()) {
    sql += "id_card = %s";
    args.push_back(person.id_card);
  } else {
    return std::nullopt;
  }
  if (year) {
    sql += " AND year = %s";
    args.push_back(*year);
  }
  auto row = cur.execute(sql + " ORDER BY id LIMIT 1", args).fetchone();
  if (!row) return std::nullopt;
  return as_int((*row)["id"]);
}

// The end_date test in the statement protects an end date set earlier: a second call changes
// nothing and answers false, as does an unknown id.
bool end_record(Cursor& cur, std::int64_t id, const std::string& today) {
  cur.execute("UPDATE resident_benefits SET end_date = %s WHERE id = %s AND end_date IS NULL", {today, id});
  return cur.rowcount() > 0;
}

std::int64_t open_record(Cursor& cur, const NewRecord& r) {
  cur.execute(kInsertRecord, record_args(r));
  return cur.lastrowid();
}

// Passing through cents keeps fractions of a cent out of the table. Null is stored both for an
// absent amount and for one that money::from_double can't express.
Json stored_amount(std::optional<double> amount) {
  if (!amount) return nullptr;
  std::optional<money::Cents> cents = money::from_double(*amount);
  return cents ? Json(money::to_double(*cents)) : Json();
}

// --- many records ---

void end_for_roster_row(Cursor& cur, std::string_view type, const Json& row, const std::string& today) {
  // Picks one key for the row, strongest first: resident, ID number, then household. The household
  // serves only dibao and tekun, which open_from_row opens for a whole household; a row with no
  // usable key ends nothing.
  std::string by;
  Json who;
  if (as_int(field(row, "resident_id")) != 0) {
    by = "resident_id", who = as_int(field(row, "resident_id"));
  } else if (!trim_copy(as_text(field(row, "id_card"))).empty()) {
    by = "id_card", who = as_text(field(row, "id_card"));
  } else if ((type == "dibao" || type == "tekun") && as_int(field(row, "household_id")) != 0) {
    by = "household_id", who = as_int(field(row, "household_id"));
  } else {
    return;
  }
  // The column name joined into the statement is one of the three literals above, never row data;
  // the values are bound. Records of that type are ended whatever their year.
  cur.execute("UPDATE resident_benefits SET end_date = %s WHERE benefit_type = %s AND end_date IS NULL AND " + by +
                  " = %s",
              {today, std::string(type), who});
}

// Person_key and the card table of RosterBook both compare ID numbers in this form, so changing it
// changes which records count as belonging to the same person.
std::string id_card_key(std::string_view id_card) { return import_cells::fold_digits(id_card); }

// The ID number comes before the resident id here, the reverse of find_open. The "r:" prefix keeps
// resident 12 ("r:12") from colliding with an ID number; an unidentified person gets "".
std::string person_key(const Person& person) {
  if (!person.id_card.empty()) return id_card_key(person.id_card);
  if (person.resident_id) return "r:" + std::to_string(*person.resident_id);
  return {};
}

// Ends the open records of a type except those in `kept`; a null `kept` spares none. The set must
// hold keys as person_key builds them, with "|" and the year added when a year is given, for
// example "r:12|2024". Without a year, records of all years are considered and the keys have no
// suffix.
void close_open_benefits(Cursor& cur, std::string_view type, std::optional<std::int64_t> year,
                         const std::unordered_set<std::string>* kept, const std::string& today) {
  std::string sql = "SELECT id, id_card, resident_id FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL";
  Args args{std::string(type)};
  if (year) {
    sql += " AND year = %s";
    args.push_back(*year);
  }
  std::vector<std::int64_t> ending;
  for (const Json& row : cur.execute(sql + " ORDER BY id", args).fetchall()) {
    if (kept) {
      std::string key = person_key(Person{row["resident_id"].is_null() ? std::nullopt
                                                                        : std::optional<std::int64_t>(as_int(row["resident_id"])),
                                          {}, cell(row["id_card"])});
      if (year) key += "|" + std::to_string(*year);
      if (kept->count(key)) continue;
    }
    ending.push_back(as_int(row["id"]));
  }
  // Bounds the number of parameters in one statement: 1,200 ids go out as 500, 500 and 200.
  constexpr size_t kChunk = 500;
  for (size_t from = 0; from < ending.size(); from += kChunk) {
    size_t n = std::min(kChunk, ending.size() - from);
    Args ids{today};
    ids.insert(ids.end(), ending.begin() + static_cast<std::ptrdiff_t>(from),
               ending.begin() + static_cast<std::ptrdiff_t>(from + n));
    cur.execute("UPDATE resident_benefits SET end_date = %s WHERE id IN " + placeholders(n), ids);
  }
}

// --- the roster book ---

RosterBook::RosterBook(Cursor& cur) {
  // The order by id matters: resident_by_id searches residents_ by halving, and the first resident
  // found for an ID number is the one with the lowest id.
  cur.each_row("SELECT id, household_id, name, id_card, life_status FROM residents WHERE " + live_condition("") +
                   " ORDER BY id",
               {}, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 Resident r{};
                 for (size_t i = 0; i < names.size(); ++i) {
                   const std::string& n = names[i];
                   if (n == "id") r.id = as_int(cells[i]);
                   else if (n == "household_id") r.household_id = nonzero(as_int(cells[i]));
                   else if (n == "name") r.name = as_text(cells[i]);
                   else if (n == "id_card") r.id_card = as_text(cells[i]);
                   else if (n == "life_status") r.living = trim_copy(as_text(cells[i])) != "去世";
                 }
                 size_t at = residents_.size();
                 // Only living residents count as household members, but the others still enter
                 // residents_ and can be found by id or ID number.
                 if (r.household_id && r.living) members_.emplace_back(*r.household_id, at);
                 residents_.push_back(std::move(r));
               });
  cur.each_row("SELECT id, household_no FROM households WHERE " + live_condition("") + " ORDER BY id", {},
               [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 std::int64_t id = 0;
                 std::string no;
                 for (size_t i = 0; i < names.size(); ++i) {
                   if (names[i] == "id") id = as_int(cells[i]);
                   else if (names[i] == "household_no") no = cell(cells[i]);
                 }
                 // Emplace keeps the first entry, so when two live households share a number the
                 // one with the lower id wins.
                 if (!no.empty()) household_by_no_.emplace(no, id);
               });
  // Groups the pairs by household, and by position in residents_ within it, which
  // household_members needs for its search.
  std::sort(members_.begin(), members_.end());
  reload_open(cur);
}

// Starts again from what the table holds. The key sets and the card table are cleared together
// because keys made from ID numbers use the numbers card() hands out, and those begin again at 1.
// The type numbers in types_ stay valid and are kept.
void RosterBook::reload_open(Cursor& cur) {
  stored_open_.clear();
  opened_.clear();
  pending_.clear();
  card_records_.clear();
  cards_.clear();
  cards_ready_ = false;
  cur.each_row("SELECT benefit_type, resident_id, id_card, year FROM resident_benefits WHERE end_date IS NULL", {},
               [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
                 std::string type, id_card;
                 std::optional<std::int64_t> rid, year;
                 for (size_t i = 0; i < names.size(); ++i) {
                   const std::string& n = names[i];
                   if (n == "benefit_type") type = as_text(cells[i]);
                   else if (n == "resident_id" && !cells[i].is_null()) rid = as_int(cells[i]);
                   else if (n == "id_card") id_card = as_text(cells[i]);
                   else if (n == "year" && !cells[i].is_null()) year = as_int(cells[i]);
                 }
                 // Found by a resident-id lookup and, separately, by an ID-number lookup.
                 if (rid) add_open(type, Person{rid, {}, {}}, year, &stored_open_);
                 // Only noted for now: a key by ID number needs the card table, which cards()
                 // builds on first use.
                 if (!id_card.empty()) card_records_.push_back(CardRecord{type_number(type), year, std::move(id_card)});
               });
  // The binary search in has_open needs sorted keys, and std::unique removes only neighbours, so
  // the sort comes first. Duplicates arise when a person has several open records of one type.
  std::sort(stored_open_.begin(), stored_open_.end());
  stored_open_.erase(std::unique(stored_open_.begin(), stored_open_.end()), stored_open_.end());
}

const RosterBook::Resident* RosterBook::resident_by_id(std::int64_t id) const {
  auto it = std::lower_bound(residents_.begin(), residents_.end(), id,
                             [](const Resident& r, std::int64_t wanted) { return r.id < wanted; });
  return it == residents_.end() || it->id != id ? nullptr : &*it;
}

// Null also when the ID number is known only from a benefit record, since such a card has no
// resident.
const RosterBook::Resident* RosterBook::resident_by_id_card(const std::string& id_card) const {
  const Card* c = find_card(id_card);
  return !c || !c->first_resident ? nullptr : &residents_[*c->first_resident];
}

// Type and flags take separate bits before they are mixed in: type 1, by card, any year gives 4 +
// 2 + 1 = 7. The arithmetic is unsigned, so wrapping around is well defined.
size_t RosterBook::OpenKeyHash::operator()(const OpenKey& k) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(k.who) * 0x9E3779B97F4A7C15ull;
  h ^= (static_cast<std::uint64_t>(k.year) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
  h ^= (std::uint64_t(k.type) << 2 | std::uint64_t(k.by_card) << 1 | std::uint64_t(k.any_year)) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<size_t>(h ^ (h >> 29));
}

// A type's number is its position in types_, so entries may be appended but not removed or
// reordered while keys exist.
std::uint32_t RosterBook::type_number(std::string_view type) {
  if (auto known = known_type(type)) return *known;
  types_.emplace_back(type);
  return static_cast<std::uint32_t>(types_.size() - 1);
}

// Unlike type_number, this adds nothing, so has_open can ask about a type never seen and simply
// get no answer.
std::optional<std::uint32_t> RosterBook::known_type(std::string_view type) const {
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i] == type) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Numbers run 1, 2, 3 in order of first appearance. They stand in for the ID number in
// OpenKey::who, where the by_card flag keeps them apart from resident ids.
RosterBook::Card& RosterBook::card(const std::string& id_card) const {
  auto [it, added] = cards_.try_emplace(id_card_key(id_card));
  if (added) it->second.number = static_cast<std::int64_t>(cards_.size());
  return it->second;
}

const RosterBook::Card* RosterBook::find_card(const std::string& id_card) const {
  auto it = cards().find(id_card_key(id_card));
  return it == cards_.end() ? nullptr : &it->second;
}

// Built on the first lookup by ID number. When residents share one, the first by id is kept, while
// the household comes from the first of them that has one, possibly a different resident.
const std::unordered_map<std::string, RosterBook::Card>& RosterBook::cards() const {
  if (cards_ready_) return cards_;
  cards_ready_ = true;
  for (size_t at = 0; at < residents_.size(); ++at) {
    const Resident& r = residents_[at];
    if (r.id_card.empty()) continue;
    Card& c = card(r.id_card);
    if (!c.first_resident) c.first_resident = at;
    if (!c.household && r.household_id) c.household = r.household_id;
  }
  // Now that the cards have numbers, the noted records become keys. This changes stored_open_,
  // hence the second sort below, and a lookup by card must call cards() before it searches.
  for (const CardRecord& rec : card_records_) {
    const std::int64_t who = card(rec.id_card).number;
    stored_open_.push_back(OpenKey{who, 0, rec.type, true, true});
    if (rec.year) stored_open_.push_back(OpenKey{who, *rec.year, rec.type, true, false});
  }
  std::sort(stored_open_.begin(), stored_open_.end());
  stored_open_.erase(std::unique(stored_open_.begin(), stored_open_.end()), stored_open_.end());
  return cards_;
}

Person RosterBook::resolve_resident(const RowFields& row) const {
  return resolve_person(parse_int(field(row, "resident_id")), text_of(row, "id_card"),
                        first_cell(row, {"name", "head_name", "household_name", "planter_name"}));
}

// An id of 0 means none was given, and an id not in the book falls back to the ID number. The
// book's name and ID number replace the row's unless they are blank; without a match the row's own
// values are kept and resident_id stays empty.
Person RosterBook::resolve_person(std::int64_t resident_id, const std::string& id_card,
                                  const std::string& name) const {
  const Resident* r = nullptr;
  if (resident_id != 0) r = resident_by_id(resident_id);
  if (!r && !id_card.empty()) r = resident_by_id_card(id_card);
  if (!r) return Person{std::nullopt, name, id_card};
  return Person{r->id, r->name.empty() ? name : r->name, r->id_card.empty() ? id_card : r->id_card};
}

std::optional<std::int64_t> RosterBook::resolve_household(const RowFields& row) const {
  // A household id in the row is taken as it is, without a check against the book. A household
  // number the book doesn't know falls through to the ID number.
  if (std::int64_t hid = parse_int(field(row, "household_id")); hid != 0) return hid;
  if (std::string no = text_of(row, "household_no"); !no.empty()) {
    auto it = household_by_no_.find(no);
    if (it != household_by_no_.end()) return it->second;
  }
  if (std::string id_card = text_of(row, "id_card"); !id_card.empty()) {
    const Card* c = find_card(id_card);
    if (c && c->household) return c->household;
  }
  return std::nullopt;
}

std::vector<Person> RosterBook::household_members(std::optional<std::int64_t> hid, const std::string& id_card,
                                                  const std::string& name) const {
  std::vector<Person> out;
  if (hid) {
    // Position 0 sorts before or level with any member of this household, so the search lands on
    // its first pair.
    auto from = std::lower_bound(members_.begin(), members_.end(), std::pair<std::int64_t, size_t>(*hid, 0));
    for (auto it = from; it != members_.end() && it->first == *hid; ++it) {
      const Resident& r = residents_[it->second];
      out.push_back(Person{r.id, r.name, r.id_card});
    }
    // A household without living members falls through to the single person the row itself names.
    if (!out.empty()) return out;
  }
  if (!id_card.empty()) {
    if (const Resident* r = resident_by_id_card(id_card)) {
      out.push_back(Person{r->id, r->name.empty() ? name : r->name, r->id_card.empty() ? id_card : r->id_card});
      return out;
    }
  }
  if (!name.empty() || !id_card.empty()) out.push_back(Person{std::nullopt, name, id_card});
  return out;
}

// Follows find_open in using the ID number only when there is no resident id. Without a year the
// any-year key is sought, so a record of 2024 is found by asking for 2024 or for no year, but not
// by asking for 2023.
bool RosterBook::has_open(std::string_view type, const Person& person, std::optional<std::int64_t> year) const {
  if (!person.identified()) return false;
  std::optional<std::uint32_t> t = known_type(type);
  if (!t) return false;
  OpenKey key{0, year.value_or(0), *t, !person.resident_id, !year};
  if (person.resident_id) {
    key.who = *person.resident_id;
  } else {
    const Card* c = find_card(person.id_card);
    if (!c) return false;
    key.who = c->number;
  }
  // Stored_open_ holds what the table had at the last load, opened_ what has been queued since.
  return std::binary_search(stored_open_.begin(), stored_open_.end(), key) || opened_.count(key) > 0;
}

// Enters up to two keys per identity: one for any year and, if the record has a year, one for that
// year. A person with both a resident id and an ID number is entered under both. Keys appended to
// `stored` arrive unsorted, and the caller must sort them; without it they go to opened_.
void RosterBook::add_open(std::string_view type, const Person& person, std::optional<std::int64_t> year,
                          std::vector<OpenKey>* stored) {
  const std::uint32_t t = type_number(type);
  auto add = [&](std::int64_t who, bool by_card) {
    for (const OpenKey& key : {OpenKey{who, 0, t, by_card, true}, OpenKey{who, year.value_or(0), t, by_card, false}}) {
      if (!key.any_year && !year) continue;
      if (stored)
        stored->push_back(key);
      else
        opened_.insert(key);
    }
  };
  if (person.resident_id) add(*person.resident_id, false);
  if (!person.id_card.empty()) {
    cards();
    add(card(person.id_card).number, true);
  }
}

// Marks the record as open before it is written, so a later row of the same import for the same
// person and type doesn't open it again. This must come before the move, which empties r.
void RosterBook::queue(NewRecord r) {
  add_open(r.type, Person{r.resident_id, r.name, r.id_card}, r.year);
  pending_.push_back(std::move(r));
}

// Answers how many records were queued, not written. The common fields are filled first, then the
// branch for the type overrides them; a type without a branch keeps its label defaults and gets no
// category or amount.
int RosterBook::open_from_row(std::string_view type, const RowFields& row, const std::string& source_ref,
                              const std::string& today) {
  const benefits::BenefitLabel defaults = benefits::benefit_label_of(type);
  NewRecord base;
  base.type = std::string(type);
  base.label = std::string(defaults.label);
  base.unit = std::string(defaults.unit);
  base.start_date = parse_date(field(row, "start_date")).value_or(today);
  base.year = nonzero(parse_int(field(row, "year")));
  base.source = "import";
  base.source_ref = source_ref;
  base.remark = text_of(row, "remark");
  // Zero counts as no amount and is stored as null.
  auto amount_of = [&](const char* key) -> std::optional<double> {
    double v = parse_float(field(row, key));
    return v == 0 ? std::nullopt : std::optional<double>(v);
  };
  if (type == "dibao") {
    base.category = text_of(row, "category");
    base.amount = amount_of("monthly_amount");
    base.unit = "元/月";
  } else if (type == "tekun") {
    base.category = text_of(row, "support_type");
    base.amount = amount_of("monthly_amount");
    base.unit = "元/月";
  } else if (type == "farm_subsidy") {
    base.category = (base.year ? std::to_string(*base.year) : std::string()) + "年度种田补贴";
    base.amount = amount_of("subsidy_amount");
    base.unit = "元/年";
    // Within these bounds the year fits four digits: 2024 starts on 2024-01-01. Outside them the
    // start date read earlier stays.
    if (base.year && *base.year >= 1 && *base.year <= 9999) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-01-01", static_cast<int>(*base.year));
      base.start_date = buf;
    }
  } else if (type == "veteran") {
    base.category = first_cell(row, {"military_type", "rank_title"});
    auto start = parse_date(field(row, "discharge_date"));
    if (!start) start = parse_date(field(row, "enlist_date"));
    // Discharge comes before enlistment; with neither readable, the row's start_date or today
    // stands.
    if (start) base.start_date = start;
  } else if (type == "disabled") {
    std::string kind = text_of(row, "disability_type"), level = text_of(row, "disability_level");
    base.category = kind.empty() || level.empty() ? kind + level : kind + " " + level;
  } else if (type == "party") {
    base.category = text_of(row, "party_status");
    if (base.category.empty()) base.category = "正式党员";
    // The label repeats the status, including the default given just above when the cell is blank.
    base.label = base.category;
    if (auto start = parse_date(field(row, "join_date"))) base.start_date = start;
  } else if (type == "head_card") {
    base.category = first_cell(row, {"card_no", "bank_account"});
    base.label = "一卡通（银行账号）";
  }
  base.household_id = resolve_household(row);

  std::vector<Person> persons;
  // These two types open one record per living household member, each with the row's full amount;
  // other types concern a single person.
  if (type == "dibao" || type == "tekun")
    persons = household_members(base.household_id, text_of(row, "id_card"),
                                first_cell(row, {"name", "head_name", "household_name"}));
  else
    persons.push_back(resolve_resident(row));

  int opened = 0;
  for (const Person& p : persons) {
    // A record without a resident id or ID number could not be found again by has_open, so none is
    // opened.
    if (!p.identified() || has_open(type, p, base.year)) continue;
    NewRecord r = base;
    r.resident_id = p.resident_id;
    r.id_card = p.id_card;
    r.name = p.name;
    queue(std::move(r));
    ++opened;
  }

  std::string level = text_of(row, "disability_level");
  // Runs even when the main record was already open, so a repeated import can still add a missing
  // allowance. One row can thus queue up to three records.
  if (type == "disabled" && roster_sync::is_grade_12_disability(level)) {
    struct Allowance {
      const char* type;
      const char* label;
      const char* amount;
    };
    for (const Allowance& a : {Allowance{"disabled_nursing", "护理补贴", "nursing_amount"},
                               Allowance{"disabled_living", "生活补贴", "living_amount"}}) {
      for (const Person& p : persons) {
        if (!p.identified() || has_open(a.type, p, std::nullopt)) continue;
        NewRecord r = base;
        r.resident_id = p.resident_id;
        r.id_card = p.id_card;
        r.name = p.name;
        r.type = a.type;
        r.label = a.label;
        r.category = level;
        // Unlike amount_of, this keeps a zero as an amount.
        r.amount = parse_float(field(row, a.amount));
        r.unit = "元/月";
        // Allowances carry no year, which is why has_open above is asked without one.
        r.year.reset();
        r.remark.clear();
        queue(std::move(r));
        ++opened;
      }
    }
  }
  return opened;
}

void RosterBook::flush(Cursor& cur) {
  if (pending_.empty()) return;
  std::vector<Args> rows;
  rows.reserve(pending_.size());
  for (const NewRecord& r : pending_) rows.push_back(record_args(r));
  // Emptied before the statement runs, so a failure leaves nothing that a second flush would send
  // again. The keys in opened_ remain either way, and has_open goes on finding these records until
  // reload_open.
  pending_.clear();
  cur.executemany(kInsertRecord, rows);
}

}  // namespace helin::benefit_records
