/*
 * Registers the group routes, calling change_hooks(app) for the household's group change.
 */
#pragma once
#include "api/security/services.h"
namespace helin::villager_groups {
void register_routes(App& app, Services& services);
}  // namespace helin::villager_groups
