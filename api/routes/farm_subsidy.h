#pragma once
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
namespace helin::farm_subsidy {
void register_routes(App& app, Services& services);
// The farm tables are made by the register's farm_plots (its schema step, run at the server's start).
}  // namespace helin::farm_subsidy
