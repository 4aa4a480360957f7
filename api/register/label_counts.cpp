/*
 * Groups the rows by a column's bytes in SQL, then folds the groups into the map.
 */
#include "api/register/label_counts.h"

namespace helin {

LabelCounts label_counts(Cursor& cur, const std::string& column, const std::string& from_where, const Args& args) {
  LabelCounts out;
  // All rows of a group hold the same bytes, so MAX just names that value.
  std::string sql = "SELECT MAX(" + column + ") AS v, COUNT(*) AS n" + from_where + " GROUP BY HEX(" + column + ")";
  for (const Json& row : cur.execute(sql, args).fetchall()) {
    std::string label = as_text(row["v"]);
    out[label.empty() ? "未知" : label] += as_int(row["n"]);
  }
  return out;
}

}  // namespace helin
