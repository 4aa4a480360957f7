/*
 * Reads houses and their households in one ordered query and hands the rows to the visitor, so
 * each unit's rows arrive together.
 */
#include "api/register/house_tree.h"

namespace helin::house_tree {

void each_house_household(Cursor& cur, const RowVisitor& visit) {
  cur.each_row(
      "SELECT ho.id AS house_id, ho.building, ho.unit, ho.room_no, ho.address, h.id AS hid, h.household_no,"
      " h.head_name FROM houses ho LEFT JOIN households h ON h.house_id = ho.id"
      " ORDER BY ho.building, ho.unit, ho.room_no, h.id",
      {}, visit);
}

}  // namespace helin::house_tree
