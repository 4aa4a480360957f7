/*
 * Registers the roster routes; additions, updates and deletions share one write lock.
 */
#pragma once
#include "api/security/services.h"
namespace helin::village_teams {
void register_routes(App& app, Services& services);
}  // namespace helin::village_teams
