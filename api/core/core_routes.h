// The core routes, attached before any route module, in this order.
#pragma once

#include "api/security/services.h"

namespace helin::core {

void register_health_routes(App& app, Services& services);     // health.cpp
void register_auth_routes(App& app, Services& services);       // auth_routes.cpp
void register_house_routes(App& app, Services& services);      // houses.cpp
void register_household_routes(App& app, Services& services);  // households.cpp
void register_resident_routes(App& app, Services& services);   // residents.cpp
void register_roster_routes(App& app, Services& services);     // rosters.cpp
void register_excel_routes(App& app, Services& services);      // excel.cpp
void register_stats_routes(App& app, Services& services);      // stats.cpp
void register_user_routes(App& app, Services& services);       // users.cpp

}  // namespace helin::core
