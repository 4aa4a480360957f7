/*
 * Builds the bin's two SELECTs, with table and column names spliced in and the limit and ids
 * bound. rows_of sets no order, so a caller needing that of latest_binned must restore it by id.
 */
#include "api/register/recycle_bin_rows.h"

#include "api/register/live_rows.h"
#include "api/store/sql_text.h"

namespace helin::recycle_bin_rows {

std::vector<Json> latest_binned(Cursor& cur, const std::string& table, std::int64_t limit) {
  return cur
      .execute("SELECT id, deleted_at FROM " + table + " WHERE " + binned_condition("") +
                   " ORDER BY deleted_at DESC, id DESC LIMIT %s",
               {limit})
      .fetchall();
}

std::vector<Json> rows_of(Cursor& cur, const std::string& table, const std::string& columns, const Args& ids) {
  return cur.execute("SELECT " + columns + " FROM " + table + " WHERE id IN " + placeholders(ids.size()), ids)
      .fetchall();
}

}  // namespace helin::recycle_bin_rows
