/*
 * Turns roster and import rows into records of `resident_benefits`, running its queries row by
 * row. The value readers reduce loosely typed cells to trimmed text, ISO dates and finite numbers,
 * and the lookups build on them to find the resident, household or members a row refers to.
 * Opening a benefit joins both halves: the row gives category, amount and start date, the lookups
 * give the persons, and whoever has a matching current record is skipped. Closing works the other
 * way, ending current records whose person key is not among those the caller kept, so both sides
 * must build keys alike.
 */
#include "api/register/benefit_steps.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "api/register/roster_sync.h"
#include "common/workbook.h"

namespace helin::benefit_steps {

namespace {

// Default wording for one benefit type. The unit is empty for the types whose rows set no amount.
// The party and head_card branches replace the label later.
struct BenefitLabel {
  const char* label;
  const char* unit;
};

// BenefitLabel and unit of the benefit types a roster opens.
const std::map<std::string, BenefitLabel> kBenefitLabels = {
    {"dibao", {"低保", "元/月"}},          {"tekun", {"特困救助", "元/月"}},
    {"farm_subsidy", {"种田补贴", "元/年"}}, {"veteran", {"退役军人优待", ""}},
    {"disabled", {"残疾人保障", ""}},      {"disabled_nursing", {"护理补贴", "元/月"}},
    {"disabled_living", {"生活补贴", "元/月"}}, {"party", {"党内身份", ""}},
    {"head_card", {"一卡通", ""}},
};

// A missing id becomes JSON null rather than 0, so it cannot be mistaken for a real id.
Json nullable_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(); }

// The order of `fields` is the order of preference. Text is trimmed first, so a field holding only
// blanks is passed over like an absent one.
std::string first_nonempty_cell(const Json& row, std::initializer_list<const char*> fields) {
  for (const char* f : fields) {
    std::string v = cell_of(row, f);
    if (!v.empty()) return v;
  }
  return {};
}

// Checks the half-open range [from, to). An empty range is false, so a missing number never passes
// as digits.
bool all_ascii_digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// What the register holds wins over the row, whose name and ID number only fill blanks. `found`
// must carry id, name and id_card.
Person person_of_resident(const Json& found, const std::string& fallback_name, const std::string& fallback_id_card) {
  Person p;
  p.resident_id = as_int(found["id"]);
  p.name = cell(found["name"]);
  if (p.name.empty()) p.name = fallback_name;
  p.id_card = cell(found["id_card"]);
  if (p.id_card.empty()) p.id_card = fallback_id_card;
  return p;
}

// An open record of `type` for the person (by resident id, else ID number),
// of `year` when given.
bool has_open_benefit(Cursor& cur, const std::string& type, const Person& p, std::optional<std::int64_t> year) {
  std::string sql = "SELECT id FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL AND ";
  Args args = {type};
  // Only one identifier is compared. Callers skip persons with neither, since the query would
  // otherwise look for an empty ID number.
  if (p.resident_id) {
    sql += "resident_id = %s";
    args.push_back(*p.resident_id);
  } else {
    sql += "id_card = %s";
    args.push_back(p.id_card);
  }
  // With a year, a current record of 2023 does not block one for 2024; without one, a current
  // record of any year counts.
  if (year) {
    sql += " AND year = %s";
    args.push_back(*year);
  }
  return cur.execute(sql + " LIMIT 1", args).fetchone().has_value();
}

// The part of a record that is the same for every person of a row. The Json fields are those that
// may be stored as null.
struct NewBenefit {
  Json household_id;
  std::string type, label, category, unit, start, source_ref, remark;
  Json amount, year;
};

// Fifteen columns take thirteen arguments, because the null end date and the source 'import' are
// written into the statement. The argument order must follow the column list.
void insert_benefit(Cursor& cur, const Person& p, const NewBenefit& r) {
  cur.execute(
      "INSERT INTO resident_benefits (resident_id, household_id, id_card, name, benefit_type, benefit_label, "
      "category, amount, unit, start_date, end_date, year, source, source_ref, remark) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, NULL, %s, 'import', %s, %s)",
      {nullable_id(p.resident_id), r.household_id, p.id_card, p.name, r.type, r.label, r.category, r.amount, r.unit, r.start,
       r.year, r.source_ref, r.remark});
}

// Amounts are kept to the cent on both stores.
double to_cents(double v) { return std::round(v * 100.0) / 100.0; }
// Zero means no amount: parse_float gives 0 for blank or unreadable text, and that is stored as
// null. The test comes before rounding, so 0.004 is stored as 0 and not as null.
Json amount_or_none(double v) { return v == 0 ? Json() : Json(to_cents(v)); }

}  // namespace

std::string cell(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return workbook::trim(v.get_ref<const std::string&>());
  // Unsigned values are read as such, so numbers above the signed 64-bit range keep their digits.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                           : std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return workbook::Cell::number(v.get<double>()).to_text();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  return v.dump();
}

// An absent field and a null one both give empty text, so callers cannot tell them apart.
std::string cell_of(const Json& row, const char* field) {
  auto it = row.find(field);
  return it == row.end() ? std::string() : cell(*it);
}

// Works by position: "2024/3/5" becomes "2024-3-5" with dashes at 4 and 6, which leaves one digit
// each for month and day, and is written back padded as "2024-03-05".
std::optional<std::string> parse_date(const Json& v) {
  std::string text = cell(v);
  if (text.empty()) return std::nullopt;
  for (char& c : text)
    if (c == '/') c = '-';
  // The cut drops the time from "2024-03-05 08:00". For "2024/3/5 08:00" it leaves "2024-3-5 0",
  // whose day part "5 0" is three characters long and is refused below.
  text = text.substr(0, 10);
  // YYYY-M(M)-D(D), nothing left over.
  std::size_t dash1 = text.find('-'), dash2 = dash1 == std::string::npos ? dash1 : text.find('-', dash1 + 1);
  if (dash1 != 4 || dash2 == std::string::npos) return std::nullopt;
  // With only digits and bounded lengths let through, the std::stoi calls below cannot throw.
  if (!all_ascii_digits(text, 0, 4) || dash2 - dash1 - 1 < 1 || dash2 - dash1 - 1 > 2 || !all_ascii_digits(text, dash1 + 1, dash2))
    return std::nullopt;
  std::size_t day_len = text.size() - dash2 - 1;
  if (day_len < 1 || day_len > 2 || !all_ascii_digits(text, dash2 + 1, text.size())) return std::nullopt;
  int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(dash1 + 1, dash2 - dash1 - 1)),
      day = std::stoi(text.substr(dash2 + 1));
  if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets its 29th day only in leap years: 2024-02-29 passes, while 2023-02-29 and
  // 1900-02-29 do not.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  // Ten characters and the terminator; the year has four digits at most, so the text fits exactly.
  char out[11];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
  return std::string(out);
}

namespace {

// The text as one finite floating-point number, nothing left over.
std::optional<double> read_plain_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtod also reads hexadecimal and "inf"/"nan" spellings; only plain
  // decimal text counts here.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The end check refuses leftovers such as the second sign in "1-2"; the finite check refuses
  // overflow such as "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

// Commas are dropped wherever they stand, so "1,234.50" reads as 1234.5. Numeric cells skip the
// text route.
double parse_float(const Json& v, double fallback) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? d : fallback;
  }
  std::string text;
  for (char c : cell(v))
    if (c != ',') text += c;
  // Dropping commas can expose blanks at the edges, as in ", 12", and the decimal reader accepts
  // no blanks.
  text = workbook::trim(text);
  return read_plain_decimal(text).value_or(fallback);
}

std::int64_t parse_int(const Json& v, std::int64_t fallback) {
  // Integers are returned directly, because a detour through double would lose digits above 2^53.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  auto d = v.is_number() ? std::optional<double>(v.get<double>()) : read_plain_decimal(cell(v));
  // The bound lies just under 2^63, about 9.22e18; casting a double beyond the integer's range is
  // undefined. Commas are not removed here, so "2,024" gives the fallback.
  if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return fallback;
  return static_cast<std::int64_t>(std::trunc(*d));
}

Person resolve_resident(Cursor& cur, const Json& row) {
  std::string fallback_name = first_nonempty_cell(row, {"name", "head_name", "household_name", "planter_name"});
  std::string id_card = cell_of(row, "id_card");
  auto rid_it = row.find("resident_id");
  std::int64_t rid = rid_it == row.end() ? 0 : parse_int(*rid_it);
  // An id that matches no live resident is not an error; the search goes on with the ID number.
  if (rid != 0) {
    auto found = cur.execute("SELECT id, name, id_card FROM residents WHERE id = %s AND deleted_at IS NULL", {rid})
                     .fetchone();
    if (found) return person_of_resident(*found, fallback_name, id_card);
  }
  if (!id_card.empty()) {
    // Should several live residents share the number, the lowest id is taken, so repeated runs
    // pick the same person.
    auto found = cur.execute(
                        "SELECT id, name, id_card FROM residents WHERE id_card = %s AND deleted_at IS NULL "
                        "ORDER BY id LIMIT 1",
                        {id_card})
                     .fetchone();
    if (found) return person_of_resident(*found, fallback_name, id_card);
  }
  // Nobody in the register matched. The result may lack an ID number too, so callers must check
  // before recording anything.
  return Person{std::nullopt, fallback_name, id_card};
}

std::optional<std::int64_t> resolve_household(Cursor& cur, const Json& row) {
  auto hid_it = row.find("household_id");
  std::int64_t hid = hid_it == row.end() ? 0 : parse_int(*hid_it);
  // The row's own household id is taken as it stands, without a query.
  if (hid != 0) return hid;
  std::string no = cell_of(row, "household_no");
  if (!no.empty()) {
    auto found = cur.execute(
                        "SELECT id FROM households WHERE household_no = %s AND deleted_at IS NULL ORDER BY id LIMIT 1",
                        {no})
                     .fetchone();
    if (found) return as_int((*found)["id"]);
  }
  std::string id_card = cell_of(row, "id_card");
  if (!id_card.empty()) {
    // Residents without a household are filtered out in the query, so a second holder of the same
    // number can still supply one.
    auto found = cur.execute(
                        "SELECT household_id FROM residents WHERE id_card = %s AND deleted_at IS NULL "
                        "AND household_id IS NOT NULL ORDER BY id LIMIT 1",
                        {id_card})
                     .fetchone();
    if (found) return as_int((*found)["household_id"]);
  }
  return std::nullopt;
}

std::vector<Person> household_members(Cursor& cur, std::optional<std::int64_t> household_id,
                                      const std::string& id_card, const std::string& name) {
  std::vector<Person> out;
  if (household_id) {
    // The null test is needed because in SQL a comparison with NULL is not true, and residents
    // without a status would drop out.
    for (const Json& r : cur.execute(
                                "SELECT id, name, id_card FROM residents WHERE household_id = %s AND deleted_at IS NULL "
                                "AND (life_status IS NULL OR life_status <> '去世') ORDER BY id",
                                {*household_id})
                             .fetchall())
      out.push_back(Person{as_int(r["id"]), cell(r["name"]), cell(r["id_card"])});
    // A household without living members falls through to the row's own person.
    if (!out.empty()) return out;
  }
  if (!id_card.empty()) {
    auto found = cur.execute(
                        "SELECT id, name, id_card FROM residents WHERE id_card = %s AND deleted_at IS NULL "
                        "ORDER BY id LIMIT 1",
                        {id_card})
                     .fetchone();
    if (found) return {person_of_resident(*found, name, id_card)};
  }
  if (!name.empty() || !id_card.empty()) out.push_back(Person{std::nullopt, name, id_card});
  return out;
}

// The ID number comes first, so a person keeps one key whether or not a resident id is known.
// Resident 57 without a number gives "r:57".
std::string person_key(const Person& person) {
  if (!person.id_card.empty()) return person.id_card;
  if (person.resident_id) return "r:" + std::to_string(*person.resident_id);
  return {};
}

// A null `kept` ends every matching record, and so does an empty set. All rows are fetched before
// the first update is sent.
void close_open_benefits(Cursor& cur, const std::string& type, std::optional<std::int64_t> year,
                         const std::unordered_set<std::string>* kept, const std::string& today) {
  std::string sql = "SELECT id, id_card, resident_id FROM resident_benefits WHERE benefit_type = %s AND end_date IS NULL";
  Args args = {type};
  if (year) {
    sql += " AND year = %s";
    args.push_back(*year);
  }
  std::vector<Args> ended;
  for (const Json& r : cur.execute(sql, args).fetchall()) {
    if (kept) {
      std::string key = cell(r["id_card"]);
      // Mirrors person_key, then adds the year: resident 57 in 2024 gives "r:57|2024". When a year
      // is passed, the keys in `kept` must carry the same suffix, or nothing is recognised as
      // kept.
      if (key.empty()) key = "r:" + cell(r["resident_id"]);
      if (year) key += "|" + std::to_string(*year);
      if (kept->count(key)) continue;
    }
    ended.push_back({today, r["id"]});
  }
  if (!ended.empty()) cur.executemany("UPDATE resident_benefits SET end_date = %s WHERE id = %s", ended);
}

void open_benefit_from_row(Cursor& cur, const std::string& type, const Json& row, const std::string& source_ref,
                           const std::string& today) {
  auto known = kBenefitLabels.find(type);
  // The nursing and living allowances are opened only through a "disabled" row. Asking for them
  // directly does nothing, as with an unknown type.
  if (known == kBenefitLabels.end() || type == "disabled_nursing" || type == "disabled_living") return;

  NewBenefit r;
  r.type = type;
  r.label = known->second.label;
  r.unit = known->second.unit;
  r.source_ref = source_ref;
  r.remark = cell_of(row, "remark");
  auto field = [&](const char* f) -> Json {
    auto it = row.find(f);
    return it == row.end() ? Json() : *it;
  };
  // The default start; the farm_subsidy, veteran and party branches replace it when the row gives
  // them something better.
  r.start = parse_date(field("start_date")).value_or(today);
  std::int64_t year = parse_int(field("year"));
  r.year = year != 0 ? Json(year) : Json();

  if (type == "dibao") {
    r.category = cell_of(row, "category");
    r.amount = amount_or_none(parse_float(field("monthly_amount")));
  } else if (type == "tekun") {
    r.category = cell_of(row, "support_type");
    r.amount = amount_or_none(parse_float(field("monthly_amount")));
  } else if (type == "farm_subsidy") {
    r.category = (year != 0 ? std::to_string(year) : std::string()) + "年度种田补贴";
    r.amount = amount_or_none(parse_float(field("subsidy_amount")));
    // A subsidy of 2024 starts on 2024-01-01, whatever start_date the row holds.
    if (year != 0) {
      char start[16];
      std::snprintf(start, sizeof start, "%04lld-01-01", static_cast<long long>(year));
      r.start = start;
    }
  } else if (type == "veteran") {
    r.category = first_nonempty_cell(row, {"military_type", "rank_title"});
    auto start = parse_date(field("discharge_date"));
    // The enlistment date counts only when there is no readable discharge date; with neither, the
    // default start stays.
    if (!start) start = parse_date(field("enlist_date"));
    if (start) r.start = *start;
  } else if (type == "disabled") {
    std::string t = cell_of(row, "disability_type"), level = cell_of(row, "disability_level");
    // Joins type and level with one space, or takes whichever is present, so no stray blank is
    // stored.
    r.category = t.empty() ? level : level.empty() ? t : t + " " + level;
  } else if (type == "party") {
    r.category = cell_of(row, "party_status");
    if (r.category.empty()) r.category = "正式党员";
    // The record is labelled with the person's status instead of the general label from the table.
    r.label = r.category;
    if (auto start = parse_date(field("join_date"))) r.start = *start;
  } else if (type == "head_card") {
    r.category = first_nonempty_cell(row, {"card_no", "bank_account"});
    r.label = "一卡通（银行账号）";
  }

  std::optional<std::int64_t> household = resolve_household(cur, row);
  r.household_id = nullable_id(household);
  std::vector<Person> persons;
  // Household benefits give one record per living member, each with the row's full amount: 600 for
  // three members makes three records of 600. Other types concern one person.
  if (type == "dibao" || type == "tekun")
    persons = household_members(cur, household, cell_of(row, "id_card"),
                                first_nonempty_cell(row, {"name", "head_name", "household_name"}));
  else
    persons.push_back(resolve_resident(cur, row));

  // Limits the check for current records to the row's year, so a new year's subsidy opens beside
  // an older one still current.
  std::optional<std::int64_t> record_year = year != 0 ? std::optional<std::int64_t>(year) : std::nullopt;
  for (const Person& p : persons) {
    if (!p.resident_id && p.id_card.empty()) continue;
    // This check makes a repeated row harmless: the record inserted the first time is found the
    // second time.
    if (has_open_benefit(cur, type, p, record_year)) continue;
    insert_benefit(cur, p, r);
  }

  // Runs even when the disability record itself was already current, so missing allowances are
  // still added.
  if (type == "disabled" && roster_sync::is_grade_12_disability(cell_of(row, "disability_level"))) {
    struct Sub {
      const char* type;
      const char* label;
      const char* amount_field;
    };
    for (const Sub& sub : {Sub{"disabled_nursing", "护理补贴", "nursing_amount"},
                           Sub{"disabled_living", "生活补贴", "living_amount"}}) {
      NewBenefit s;
      s.household_id = r.household_id;
      s.type = sub.type;
      s.label = sub.label;
      s.category = cell_of(row, "disability_level");
      // Unlike the other amounts, a blank one is stored here as 0 and not as null.
      s.amount = to_cents(parse_float(field(sub.amount_field)));
      s.unit = "元/月";
      s.start = r.start;
      s.source_ref = source_ref;
      for (const Person& p : persons) {
        if (!p.resident_id && p.id_card.empty()) continue;
        // These records carry no year, so none is compared. A current allowance is left as it is,
        // even if the row has another amount.
        if (has_open_benefit(cur, sub.type, p, std::nullopt)) continue;
        insert_benefit(cur, p, s);
      }
    }
  }
}

}  // namespace helin::benefit_steps
