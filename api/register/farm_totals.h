// The farm register's totals: the whole register's dashboard figures, and
// the summaries by group and by planter, each one read of the store with
// the areas summed as whole millionths (farm_plots.h).
#pragma once

#include "api/store/store.h"

namespace helin::farm {

// The dashboard's figures of the whole register.
Json dashboard(Cursor& cur);
// The land, split and crop areas and counts of each village and group, in
// group order.
Json group_summary(Cursor& cur);
// The areas each planter plants, over every plot.
Json planter_summary(Cursor& cur);

}  // namespace helin::farm
