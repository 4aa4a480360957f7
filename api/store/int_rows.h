// Whole-table reads of integer columns, handed over without a row record.
//
// Returning a row from SQLite costs far more than reading it: a step out of
// the statement and back, and a call per cell. A read of every household or
// of every living resident returns tens of thousands of rows for a handful
// of figures. Here, on SQLite, the statement's rows are gathered inside
// SQLite by an aggregate of our own (helin_pack_ints, registered on every
// connection) into one value per group, and handed over from it; on MySQL
// the rows come one by one as Cursor::each_row reads them. Either way the
// visitor sees the same rows.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin {

// A cell that is null or holds no integer (a text, a real): no valid id or
// count is ever this value.
inline constexpr std::int64_t kNoInt = std::numeric_limits<std::int64_t>::min();

// One group's rows: `cells` holds columns.size() cells per row, row after
// row, in the order `columns` names them. Valid during the call only.
using IntRowsVisitor = std::function<void(const Json& key, std::span<const std::int64_t> cells)>;

// Runs "SELECT <columns> <from>" (`from`: the FROM clause on, with its %s
// arguments `args`) and hands its rows to `visit`. With a `key` expression
// the rows come grouped by it ("... GROUP BY <key>" on SQLite, each row a
// group of one on MySQL), the key's value beside them; without one (empty)
// `key` reads as null and the rows may come in one or more calls. Rows keep
// no promised order. Throws as Cursor::execute.
void each_int_rows(Cursor& cur, const std::string& key, const std::vector<std::string>& columns,
                   const std::string& from, const Args& args, const IntRowsVisitor& visit);

}  // namespace helin
