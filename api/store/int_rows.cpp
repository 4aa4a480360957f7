/*
 * Reads integer columns in one of two ways, chosen by the cursor's store kind, and feeds both into
 * the same visitor. On SQLite it unpacks one binary value per group; otherwise it looks up each
 * cell by column alias and passes on one row per call. Both reuse one cell buffer across calls, so
 * a visitor must copy what it keeps.
 */
#include "api/store/int_rows.h"

#include <cstring>

namespace helin {

namespace {

// A real such as 3.0 becomes kNoInt, not 3.
std::int64_t int_of(const Json& cell) { return cell.is_number_integer() ? cell.get<std::int64_t>() : kNoInt; }

}  // namespace

void each_int_rows(Cursor& cur, const std::string& key, const std::vector<std::string>& columns,
                   const std::string& from, const Args& args, const IntRowsVisitor& visit) {
  const size_t width = columns.size();
  // Also keeps the n % width below from dividing by zero.
  if (width == 0) return;
  std::string list;
  for (size_t i = 0; i < width; ++i) list += (i ? ", " : "") + columns[i];
  const Json no_key;

  if (cur.kind() == StoreKind::sqlite) {
    std::string sql = "SELECT " + (key.empty() ? std::string() : key + " AS k, ") + "helin_pack_ints(" + list +
                      ") AS p " + from + (key.empty() ? "" : " GROUP BY " + key);
    std::vector<std::int64_t> cells;
    cur.each_row(sql, args, [&](const std::vector<std::string>& names, std::vector<Json>& row) {
      const Json* packed = nullptr;
      const Json* group = &no_key;
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "p") packed = &row[i];
        else if (names[i] == "k") group = &row[i];
      }
      if (!packed || !packed->is_binary()) return;  // an aggregate over no rows
      const auto& bytes = packed->get_binary();
      const size_t n = bytes.size() / sizeof(std::int64_t);
      cells.resize(n);
      // Copied rather than cast, since a byte buffer promises no alignment for 64-bit reads.
      if (n) std::memcpy(cells.data(), bytes.data(), n * sizeof(std::int64_t));
      // Keeps whole rows only: with width 3, 7 cells shrink to 6.
      cells.resize(n - n % width);
      if (!cells.empty()) visit(*group, cells);
    });
    return;
  }

  // MySQL: the plain rows, each handed over as it arrives.
  std::string sql = "SELECT " + (key.empty() ? std::string() : key + " AS k, ");
  // Aliases by position keep names distinct, even when two expressions would share one, such as
  // a.id and b.id.
  for (size_t i = 0; i < width; ++i) sql += (i ? ", " : "") + columns[i] + " AS c" + std::to_string(i);
  sql += " " + from;
  std::vector<int> at;  // the place of c0, c1, ... among the row's names
  int key_at = -1;
  std::vector<std::int64_t> cells(width);
  cur.each_row(sql, args, [&](const std::vector<std::string>& names, std::vector<Json>& row) {
    // Worked out at the first row and reused for the rest.
    if (at.empty()) {
      at.assign(width, -1);
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "k") {
          key_at = static_cast<int>(i);
        } else if (names[i].size() > 1 && names[i][0] == 'c') {
          // The number after the c is the index into `columns`: c10 fills at[10].
          size_t c = std::stoul(names[i].substr(1));
          if (c < width) at[c] = static_cast<int>(i);
        }
      }
    }
    for (size_t c = 0; c < width; ++c) cells[c] = at[c] < 0 ? kNoInt : int_of(row[static_cast<size_t>(at[c])]);
    visit(key_at < 0 ? no_key : row[static_cast<size_t>(key_at)], cells);
  });
}

}  // namespace helin
