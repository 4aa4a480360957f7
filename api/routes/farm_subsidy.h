#pragma once
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
namespace helin::farm_subsidy {
void register_routes(App& app, Services& services);
// The farm tables are made by the register's farm_plots (ensure_farm_tables).
}  // namespace helin::farm_subsidy
