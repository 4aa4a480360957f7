#pragma once
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
namespace helin::farm_subsidy {
void register_routes(App& app, Services& services);
// The step that makes the farm tables (farm_plots, farm_plantings).
extern SchemaOnce farm_tables;
}  // namespace helin::farm_subsidy
