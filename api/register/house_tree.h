// The read of the buildings tree: every house with the households in it,
// as one walk over `houses` and `households` (a house without households
// comes once, with null household columns). The tree route
// (routes/visits_attachments.cpp) groups the rows by building and unit.
#pragma once

#include "api/store/store.h"

namespace helin::house_tree {

// Visits house_id, building, unit, room_no, address, hid, household_no and
// head_name of each house and household, by building, unit, room number
// and household id.
void each_house_household(Cursor& cur, const RowVisitor& visit);

}  // namespace helin::house_tree
