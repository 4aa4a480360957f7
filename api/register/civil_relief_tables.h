// The tables of the five civil-relief lists (only children, two-daughter
// households, unsupported children, the elderly who lost their only child,
// the disabled elderly): their creation in the store's form. Their rows are
// read and written by the roster statements (roster_table.h) through the
// roster registry.
#pragma once

#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::civil_relief_tables {

// CREATE TABLE IF NOT EXISTS `kind` with an id, the stored `fields` (each
// one of the lists' known columns, the first the link: resident_id or
// household_id, unique on MySQL) and the two stamps. On SQLite the stamps
// are local time, as MySQL's CURRENT_TIMESTAMP is, so rows read alike on
// both stores. `kind` and `fields` are fixed names of the caller.
void create_table(Cursor& cur, const std::string& kind, const std::vector<std::string>& fields);

}  // namespace helin::civil_relief_tables
