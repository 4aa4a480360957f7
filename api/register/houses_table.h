// The statements of the `houses` table: finding a house, the form's insert
// and update, the position, the delete, the Excel import's insert, and the
// house and map lists. Houses hold no personal data and have no soft delete.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::houses_table {

// The house `hid` with every column.
std::optional<Json> find(Cursor& cur, std::int64_t hid);
// A house row `hid` exists.
bool exists(Cursor& cur, std::int64_t hid);

// The form's values, in the order insert_form and update_form take them:
// building, unit, room_no, address, remark, lat, lng.
std::int64_t insert_form(Cursor& cur, const Args& values);
void update_form(Cursor& cur, std::int64_t hid, const Args& values);

// Sets the position (lat, lng; null: none) and returns it as stored: {lat, lng}.
Json set_location(Cursor& cur, std::int64_t hid, const Json& lat, const Json& lng);

void remove(Cursor& cur, std::int64_t hid);

// The page of houses, newest first, with the total: every column; those
// whose building, unit, room or address contains `q`, and whose building
// contains the trimmed `building`, when they are not blank.
CountedPage list_page(Cursor& cur, const std::string& q, const std::string& building, const Paging& page);

// The first `limit` houses by building, unit, room_no and id (id, building,
// unit, room_no, address, remark, lat, lng); with `marked_only` only those
// with both coordinates.
std::vector<Json> by_place(Cursor& cur, std::int64_t limit, bool marked_only);
// The number of houses; none when the count gives no row.
std::optional<std::int64_t> count(Cursor& cur);

// A house of a workbook import's row, without a position.
void insert_imported(Cursor& cur, const std::string& building, const std::string& unit, const std::string& room_no,
                     const std::string& address, const std::string& remark);

}  // namespace helin::houses_table
