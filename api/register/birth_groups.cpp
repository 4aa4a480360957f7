#include "api/register/birth_groups.h"

namespace helin {

const char* living_resident_condition(LivingRule rule) {
  return rule == LivingRule::null_or_living
             ? "r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status = '在世')"
             : "r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status = '' OR r.life_status = '在世')";
}

std::vector<BirthGroup> living_birth_groups(Cursor& cur, LivingRule rule) {
  // A stored date is a DATE on MySQL (valid or null); on SQLite any text,
  // readable when its first ten characters name a real day (date() moves
  // 30 February on, so the comparison refuses it).
  const char* birth = cur.kind() == StoreKind::mysql
                          ? "CAST(r.birth_date AS CHAR)"
                          : "CASE WHEN date(substr(r.birth_date, 1, 10)) = substr(r.birth_date, 1, 10)"
                            " THEN substr(r.birth_date, 1, 10) END";
  std::string sql = std::string("SELECT b, CASE WHEN b IS NULL THEN id_card END AS id_card, COUNT(*) AS n FROM (") +
                    "SELECT " + birth + " AS b, r.id_card FROM residents r WHERE " +
                    living_resident_condition(rule) + ") t GROUP BY b, CASE WHEN b IS NULL THEN id_card END";
  std::vector<BirthGroup> out;
  for (const Json& row : cur.execute(sql).fetchall())
    out.push_back({as_text(row["b"]), as_text(row["id_card"]), as_int(row["n"])});
  return out;
}

}  // namespace helin
