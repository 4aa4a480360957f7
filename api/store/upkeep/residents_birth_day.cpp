#include "api/store/upkeep/residents_birth_day.h"

namespace helin::residents_birth_day {

namespace {

// Whether numbers y, m, d (SQL expressions) name a calendar day as
// std::chrono reads them (year 0 is a leap year). Spelt out, since MySQL's
// CAST AS DATE lets a zero month or day through.
std::string birth_day_calendar_check(const std::string& y, const std::string& m, const std::string& d) {
  return "(" + m + " BETWEEN 1 AND 12 AND " + d + " BETWEEN 1 AND CASE WHEN " + m + " = 2 THEN CASE WHEN " + y +
         " % 4 = 0 AND (" + y + " % 100 <> 0 OR " + y + " % 400 = 0) THEN 29 ELSE 28 END WHEN " + m +
         " IN (4, 6, 9, 11) THEN 30 ELSE 31 END)";
}

// The pieces both forms share, over the columns of `a`.
struct BirthDayTerms {
  std::string bd, id;
  std::string stored_ok;  // the stored date names a day
  std::string is18, ok18, is15, ok15;

  explicit BirthDayTerms(const std::string& a) : bd(a + "birth_date"), id(a + "id_card") {
    // Short-circuited behind the form's test, so only digits are ever read as
    // numbers (no conversion warning, which a strict server would refuse in
    // the column's upkeep on a write).
    auto n = [&](int from, int len) { return "(" + part(from, len) + " + 0)"; };
    stored_ok = birth_day_calendar_check("YEAR(" + bd + ")", "MONTH(" + bd + ")", "DAYOFMONTH(" + bd + ")");
    is18 = id + " REGEXP '^[0-9]{17}[0-9X]$'";
    ok18 = birth_day_calendar_check(n(7, 4), n(11, 2), n(13, 2));
    is15 = id + " REGEXP '^[0-9]{15}$'";
    ok15 = birth_day_calendar_check("(1900 + " + n(7, 2) + ")", n(9, 2), n(11, 2));
  }

  std::string part(int from, int len) const {
    return "SUBSTRING(" + id + ", " + std::to_string(from) + ", " + std::to_string(len) + ")";
  }
};

// `from_1900`: an 18-character number before 1900 gives none.
std::string mysql_day_number_from(const std::string& a, bool from_1900) {
  const BirthDayTerms t(a);
  // A DATE column: valid, null, or a zero date (which reads as none and
  // rules the number out all the same).
  return "CASE WHEN " + t.bd + " IS NOT NULL THEN CASE WHEN " + t.stored_ok + " THEN " + t.bd + " + 0 END WHEN " +
         t.is18 + (from_1900 ? " AND " + t.part(7, 4) + " >= '1900'" : std::string()) + " AND " + t.ok18 + " THEN " +
         t.part(7, 8) + " + 0 WHEN " + t.is15 + " AND " + t.ok15 + " THEN 19000000 + " + t.part(7, 6) + " + 0 END";
}

}  // namespace

std::string mysql_number(const std::string& a) { return mysql_day_number_from(a, false); }

std::string mysql_list_number(const std::string& a) { return mysql_day_number_from(a, true); }

std::string mysql_text(const std::string& a) {
  const BirthDayTerms t(a);
  const std::string d18 = "CONCAT(" + t.part(7, 4) + ", '-', " + t.part(11, 2) + ", '-', " + t.part(13, 2) + ")";
  const std::string d15 =
      "CONCAT('19', " + t.part(7, 2) + ", '-', " + t.part(9, 2) + ", '-', " + t.part(11, 2) + ")";
  return "CASE WHEN " + t.bd + " IS NOT NULL THEN CASE WHEN " + t.stored_ok + " THEN CAST(" + t.bd +
         " AS CHAR) END WHEN " + t.is18 + " AND " + t.ok18 + " THEN CAST(" + d18 + " AS CHAR) WHEN " + t.is15 +
         " AND " + t.ok15 + " THEN CAST(" + d15 + " AS CHAR) END";
}

}  // namespace helin::residents_birth_day
