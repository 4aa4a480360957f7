#pragma once
#include "api/app/services.h"
namespace helin::villager_groups {
void register_routes(App& app, Services& services);
}  // namespace helin::villager_groups
