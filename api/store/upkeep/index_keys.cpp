#include "api/store/upkeep/index_keys.h"

#include "api/store/upkeep/residents_birth_day.h"

namespace helin::index_keys {

namespace {

// "<alias>.<column>", or the bare column for alias "".
std::string key_column(const std::string& alias, const char* column) {
  return alias.empty() ? std::string(column) : alias + "." + column;
}

// n digits as an SQLite GLOB pattern.
std::string birth_digits_pattern(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[0-9]";
  return out;
}

}  // namespace

// ---- residents ----

std::string resident_list_status(const std::string& alias) {
  return "COALESCE(NULLIF(" + key_column(alias, "life_status") + ", ''), '在世')";
}

std::string resident_head_last(const std::string& alias) {
  return "CASE WHEN " + key_column(alias, "relation") + " = '户主' THEN 0 ELSE 1 END";
}

std::string resident_list_birth_date(StoreKind kind, const std::string& alias) {
  const std::string bd = key_column(alias, "birth_date"), id = key_column(alias, "id_card");
  if (kind == StoreKind::mysql) {
    // CAST of an impossible date gives NULL; CAST AS CHAR gives "YYYY-MM-DD".
    const std::string d18 = "CAST(CAST(CONCAT(SUBSTRING(" + id + ", 7, 4), '-', SUBSTRING(" + id + ", 11, 2), '-', SUBSTRING(" +
                            id + ", 13, 2)) AS DATE) AS CHAR)";
    const std::string d15 = "CAST(CAST(CONCAT('19', SUBSTRING(" + id + ", 7, 2), '-', SUBSTRING(" + id +
                            ", 9, 2), '-', SUBSTRING(" + id + ", 11, 2)) AS DATE) AS CHAR)";
    return "(CASE WHEN " + bd + " IS NOT NULL THEN CAST(" + bd + " AS CHAR) WHEN " + id +
           " REGEXP '^[0-9]{17}[0-9Xx]$' AND SUBSTRING(" + id + ", 7, 4) >= '1900' THEN " + d18 + " WHEN " + id +
           " REGEXP '^[0-9]{15}$' THEN " + d15 + " END)";
  }
  std::string digits17;
  for (int i = 0; i < 17; ++i) digits17 += "[0-9]";
  std::string digits15 = digits17.substr(0, 15 * 5);
  const std::string b10 = "substr(" + bd + ", 1, 10)";
  const std::string d18 = "substr(" + id + ", 7, 4) || '-' || substr(" + id + ", 11, 2) || '-' || substr(" + id + ", 13, 2)";
  const std::string d15 = "'19' || substr(" + id + ", 7, 2) || '-' || substr(" + id + ", 9, 2) || '-' || substr(" + id + ", 11, 2)";
  // date(x, '+0 days') rolls an impossible day over (30 February becomes a
  // March day), so comparing it with x keeps only calendar dates.
  return "(CASE WHEN COALESCE(" + bd + ", '') <> '' THEN CASE WHEN date(" + b10 + ", '+0 days') = " + b10 + " THEN " +
         b10 + " END WHEN length(" + id + ") = 18 AND " + id + " GLOB '" + digits17 + "[0-9Xx]' THEN CASE WHEN date(" +
         d18 + ", '+0 days') = " + d18 + " AND substr(" + id + ", 7, 4) >= '1900' THEN " + d18 +
         " END WHEN length(" + id + ") = 15 AND " + id + " GLOB '" + digits15 + "' THEN CASE WHEN date(" + d15 +
         ", '+0 days') = " + d15 + " THEN " + d15 + " END END)";
}

std::string residents_unlisted_condition() {
  return "deleted_at IS NOT NULL OR " + resident_list_status("") + " <> '在世'";
}

std::string residents_unusual_numbers_condition() {
  std::string sql;
  for (const char* c : {"id_card", "phone"}) {
    if (!sql.empty()) sql += " OR ";
    sql += std::string(c) + " GLOB '*[^ -~]*' OR length(CAST(" + c + " AS BLOB)) <> length(" + c + ")";
  }
  return sql;
}

std::string resident_status_key(const std::string& alias) {
  const std::string c = key_column(alias, "life_status");
  return "(CASE WHEN " + c + " IS NULL THEN 0 WHEN " + c + " = '' THEN 1 WHEN " + c + " = '在世' THEN 2 WHEN " + c +
         " = '去世' THEN 3 ELSE 4 END)";
}

FiguresBirth resident_figures_birth(StoreKind kind, const std::string& alias) {
  const std::string id = key_column(alias, "id_card"), bd = key_column(alias, "birth_date");
  FiguresBirth out;
  if (kind == StoreKind::mysql) {
    // A DATE column: valid, null, or a zero date (which reads as none and
    // rules the number out all the same); the day as the residents'
    // generated column holds it.
    const std::string prefix = alias.empty() ? "" : alias + ".";
    out.stored = bd + " IS NOT NULL";
    out.date = residents_birth_day::mysql_text(prefix);
    out.number = "CASE WHEN " + bd + " IS NULL THEN " + id + " END";
    out.day_number = residents_birth_day::mysql_number(prefix);
    return out;
  }
  auto sub = [&](int from, int len) {
    return "substr(" + id + ", " + std::to_string(from) + ", " + std::to_string(len) + ")";
  };
  const std::string is18 = id + " GLOB '" + birth_digits_pattern(17) + "[0-9X]'";
  const std::string is15 = id + " GLOB '" + birth_digits_pattern(15) + "'";
  const std::string d18 = sub(7, 4) + " || '-' || " + sub(11, 2) + " || '-' || " + sub(13, 2);
  const std::string d15 = "'19' || " + sub(7, 2) + " || '-' || " + sub(9, 2) + " || '-' || " + sub(11, 2);
  // Any text on SQLite: readable when its first ten characters have the
  // form of a date (date() takes any day up to 31), else the number is read.
  // A readable text naming no calendar day (30 February: date() with a
  // modifier moves it on) gives none, and rules the number out all the same.
  const std::string b10 = "substr(" + bd + ", 1, 10)";
  auto calendar = [](const std::string& t) { return "date(" + t + ", '+0 days') = " + t; };
  out.stored = "date(" + b10 + ") = " + b10;
  // No date reads as the empty text, before every date.
  out.date = "COALESCE(CASE WHEN " + out.stored + " THEN CASE WHEN " + calendar(b10) + " THEN " + b10 + " END WHEN " +
             is18 + " THEN CASE WHEN " + calendar(d18) + " THEN " + d18 + " END WHEN " + is15 + " THEN CASE WHEN " +
             calendar(d15) + " THEN " + d15 + " END END, '')";
  out.number = "CASE WHEN " + out.stored + " THEN NULL ELSE " + id + " END";
  return out;
}

std::string resident_checkup_suspects(const std::string& alias) {
  const std::string household = key_column(alias, "household_id"), id = key_column(alias, "id_card");
  return "(" + household + " IS NULL OR " + id + " IS NULL OR length(" + id + ") NOT IN (15, 18) OR " + id +
         " GLOB '*[' || char(32, 9, 10, 13, 11, 12) || ']*')";
}

// ---- households and villager groups ----

std::string household_no_key(const std::string& alias) {
  return "COALESCE(" + key_column(alias, "household_no") + ", '')";
}

std::string group_order_keys(const std::string& alias) {
  const std::string name = key_column(alias, "name");
  return "COALESCE(" + key_column(alias, "sort_order") + ", 999999), CAST(" + name + " AS UNSIGNED), " + name;
}

}  // namespace helin::index_keys
