#include "api/register/birth_groups.h"

namespace helin {

const char* living_resident_condition(LivingRule rule) {
  return rule == LivingRule::null_or_living
             ? "r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status = '在世')"
             : "r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status = '' OR r.life_status = '在世')";
}

namespace {

// The ID number of a resident without a readable birth date as its group
// key. A number of the clean 18-character form (17 digits, then a digit or
// X) or of 15 digits is read by every age rule from its birth part alone,
// so it is keyed by a stand-in of the same form and birth part: the
// residents born on one day then share a group. Any other number is kept
// as it is, for the rules to read (blanks inside, odd lengths).
std::string id_key(StoreKind kind) {
  if (kind == StoreKind::mysql)
    return "CASE WHEN r.id_card REGEXP '^[0-9]{17}[0-9X]$' THEN CONCAT('000000', SUBSTRING(r.id_card, 7, 8), '0000')"
           " WHEN r.id_card REGEXP '^[0-9]{15}$' THEN CONCAT('000000', SUBSTRING(r.id_card, 7, 6), '000')"
           " ELSE r.id_card END";
  std::string digit = "[0-9]", d17, d15;
  for (int i = 0; i < 17; ++i) d17 += digit;
  for (int i = 0; i < 15; ++i) d15 += digit;
  return "CASE WHEN r.id_card GLOB '" + d17 + "[0-9X]' THEN '000000' || substr(r.id_card, 7, 8) || '0000'"
         " WHEN r.id_card GLOB '" + d15 + "' THEN '000000' || substr(r.id_card, 7, 6) || '000'"
         " ELSE r.id_card END";
}

}  // namespace

std::vector<BirthGroup> living_birth_groups(Cursor& cur, LivingRule rule) {
  // A stored date is a DATE on MySQL (valid or null); on SQLite any text,
  // readable when its first ten characters name a real day (date() moves
  // 30 February on, so the comparison refuses it).
  const char* birth = cur.kind() == StoreKind::mysql
                          ? "CAST(r.birth_date AS CHAR)"
                          : "CASE WHEN date(substr(r.birth_date, 1, 10)) = substr(r.birth_date, 1, 10)"
                            " THEN substr(r.birth_date, 1, 10) END";
  std::string sql = std::string("SELECT b, k, COUNT(*) AS n FROM (SELECT ") + birth + " AS b, CASE WHEN " + birth +
                    " IS NULL THEN " + id_key(cur.kind()) + " END AS k FROM residents r WHERE " +
                    living_resident_condition(rule) + ") t GROUP BY b, k";
  std::vector<BirthGroup> out;
  for (const Json& row : cur.execute(sql).fetchall())
    out.push_back({as_text(row["b"]), as_text(row["k"]), as_int(row["n"])});
  return out;
}

}  // namespace helin
