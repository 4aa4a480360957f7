// The benefit history's rules shared by everything that opens or ends
// benefit periods: the core's disability-subsidy sync and roster deletes,
// the benefit routes and their backfill, and the compare-and-replace
// import. One record of `resident_benefits` is one period of one person;
// it is current while `end_date` is null.
//
// Everything here works on the caller's cursor inside the caller's
// transaction and never commits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/store/store.h"

namespace helin::benefit_records {

// --- value readers of roster and import rows ---

// A cell as text: null gives "", a real its shortest decimal text with at
// least one decimal ("2.5", "3.0"), other numbers their digits, text trimmed.
std::string cell(const Json& v);
// The field `key` of `row` as cell text ("" when absent).
std::string cell_of(const Json& row, const char* key);
// "YYYY-MM-DD" of a date written year-month-day with "-" or "/" in the first
// ten characters ("2024/3/5" gives "2024-03-05"); nullopt for anything else,
// for days the calendar lacks and for text with more than a date in its
// first ten characters ("2024/3/5 08:00").
std::optional<std::string> parse_date(const Json& v);
// A number with "," separators allowed; `fallback` for blank or unreadable
// text, for inf and nan and for numbers beyond a double.
double parse_float(const Json& v, double fallback = 0.0);
// A number cut toward zero ("2024.0" gives 2024, "-1.5" gives -1);
// `fallback` for blank or unreadable text and beyond 64 bits.
std::int64_t parse_int(const Json& v, std::int64_t fallback = 0);

// The fields of one row by name: a record of field names to values, or a
// statement's column names with one row's cells (valid while they are).
class RowFields {
 public:
  RowFields(const Json& record) : record_(&record) {}  // NOLINT: a record is a row
  RowFields(const std::vector<std::string>& names, const std::vector<Json>& cells) : names_(&names), cells_(&cells) {}
  // The field's value; null when the row lacks it.
  const Json& operator[](std::string_view key) const;

 private:
  const Json* record_ = nullptr;
  const std::vector<std::string>* names_ = nullptr;
  const std::vector<Json>* cells_ = nullptr;
};

// A person a benefit belongs to: a resident when known, else a name and ID number.
struct Person {
  std::optional<std::int64_t> resident_id;
  std::string name;
  std::string id_card;
  // Without either there is nobody to record a benefit for.
  bool identified() const { return resident_id.has_value() || !id_card.empty(); }
};

// --- the three rules of one record ---

// The current record of `type` for `person` (by resident id when the person
// has one, else by ID number; of `year` when one is given), lowest id first.
// nullopt when there is none or the person is not identified.
std::optional<std::int64_t> find_open(Cursor& cur, std::string_view type, const Person& person,
                                      std::optional<std::int64_t> year = std::nullopt);

// Ends record `id` on `today` (a no-op for a record that has ended already).
// True when it was current.
bool end_record(Cursor& cur, std::int64_t id, const std::string& today);

// A new record, its amount stored rounded to cents.
struct NewRecord {
  std::optional<std::int64_t> resident_id, household_id;
  std::string id_card, name, type, label, category;
  std::optional<double> amount;
  std::string unit;
  std::optional<std::string> start_date, end_date;
  std::optional<std::int64_t> year;
  std::string source;  // "manual", "import" or "system"
  std::optional<std::string> source_ref;
  std::string remark;
};
std::int64_t open_record(Cursor& cur, const NewRecord& r);

// An amount as stored: rounded to cents; null for nan and infinities.
Json stored_amount(std::optional<double> amount);

// --- rules over many records ---

// Ends on `today` the current records of `type` that a roster row held: by
// the row's resident id, else its ID number, else, for the household
// benefits (dibao, tekun), its household.
void end_for_roster_row(Cursor& cur, std::string_view type, const Json& row, const std::string& today);

// An ID number as the book, person_key and the replace's lookups know it:
// folded as import_cells::fold_digits folds an import's digit columns, so
// the "…x" an older import stored is the person a file's "…X" names.
std::string id_card_key(std::string_view id_card);

// The key by which close_open_benefits knows a person: the ID number
// (id_card_key), else "r:" and the resident id; "" for neither.
std::string person_key(const Person& person);

// Ends on `today` the current records of `type` (of `year` when given) whose
// key is not in `kept`; every one of them when `kept` is null. A record's key
// is its person_key, with "|" and the year appended when a year is given.
void close_open_benefits(Cursor& cur, std::string_view type, std::optional<std::int64_t> year,
                         const std::unordered_set<std::string>* kept, const std::string& today);

// The register as the roster-row rules look it up: the live residents and
// households and the current benefit records, read once. Records opened
// through it are added to what it knows at once and written by flush(), so
// a whole roster is worked with a few statements.
class RosterBook {
 public:
  explicit RosterBook(Cursor& cur);

  // Reads the current records again, after records were ended behind the
  // book's back (close_open_benefits). Records not yet flushed are lost.
  void reload_open(Cursor& cur);

  // The person a row names: its `resident_id` when a live resident has it,
  // else the first live resident with its `id_card`, else nobody known with
  // the row's name (name, head_name, household_name or planter_name) and ID
  // number. A resident without name or ID number takes the row's.
  Person resolve_resident(const RowFields& row) const;
  // The same from the row's values: its resident id (0 for none), ID
  // number and fallback name.
  Person resolve_person(std::int64_t resident_id, const std::string& id_card, const std::string& name) const;
  // The row's `household_id` (unchecked), else the live household with its
  // `household_no`, else the household of the first live resident with its
  // ID number who has one.
  std::optional<std::int64_t> resolve_household(const RowFields& row) const;
  // The living members of household `hid`; without any, the first live
  // resident with `id_card`, else one person of `name` and `id_card` when
  // either is given.
  std::vector<Person> household_members(std::optional<std::int64_t> hid, const std::string& id_card,
                                        const std::string& name) const;

  // Whether `person` has a current record of `type` (and of `year` when given).
  bool has_open(std::string_view type, const Person& person, std::optional<std::int64_t> year) const;

  // Opens the records that roster row `row` implies for benefit `type`
  // (source "import", reference `source_ref`), skipping every person who
  // has a current one already; the disabled roster's grade-1/2 rows also
  // open the nursing and living allowances. Returns the records opened.
  int open_from_row(std::string_view type, const RowFields& row, const std::string& source_ref,
                    const std::string& today);

  // Writes the records opened so far. When the store refuses them, they
  // are dropped all the same and the error goes to the caller.
  void flush(Cursor& cur);

 private:
  struct Resident {
    std::int64_t id;
    std::optional<std::int64_t> household_id;
    std::string name, id_card;
    bool living;
  };
  // What the book knows of one ID number.
  struct Card {
    std::int64_t number;                   // the key of its current records
    std::optional<size_t> first_resident;  // the first live resident holding it
    std::optional<std::int64_t> household;  // of the first of them who has one
  };
  // A current record as looked up: of a benefit type (its number among the
  // book's types), by resident id or by card number, of a year or of any.
  struct OpenKey {
    std::int64_t who;
    std::int64_t year;
    std::uint32_t type;
    bool by_card, any_year;
    auto operator<=>(const OpenKey&) const = default;
  };
  struct OpenKeyHash {
    size_t operator()(const OpenKey& k) const noexcept;
  };

  const Resident* resident_by_id(std::int64_t id) const;
  const Resident* resident_by_id_card(const std::string& id_card) const;
  std::uint32_t type_number(std::string_view type);
  std::optional<std::uint32_t> known_type(std::string_view type) const;
  // The ID numbers (by id_card_key), made on first use: a register whose
  // roster rows all name their resident never needs them.
  const std::unordered_map<std::string, Card>& cards() const;
  Card& card(const std::string& id_card) const;
  // The book's card of `id_card`, or nullptr.
  const Card* find_card(const std::string& id_card) const;
  void add_open(std::string_view type, const Person& person, std::optional<std::int64_t> year,
                std::vector<OpenKey>* stored = nullptr);
  void queue(NewRecord r);

  std::vector<Resident> residents_;  // in id order
  mutable std::unordered_map<std::string, Card> cards_;
  mutable bool cards_ready_ = false;
  // The current records as read that name an ID number: their keys by
  // number are made with the numbers.
  struct CardRecord {
    std::uint32_t type;
    std::optional<std::int64_t> year;
    std::string id_card;
  };
  std::vector<CardRecord> card_records_;
  // Household and resident (an index into residents_) of the living
  // members, sorted: a household's members in id order.
  std::vector<std::pair<std::int64_t, size_t>> members_;
  std::unordered_map<std::string, std::int64_t> household_by_no_;
  std::vector<std::string> types_;
  // The current records as read (sorted), and those opened through the book.
  mutable std::vector<OpenKey> stored_open_;
  std::unordered_set<OpenKey, OpenKeyHash> opened_;
  std::vector<NewRecord> pending_;
};

}  // namespace helin::benefit_records
