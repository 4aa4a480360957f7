/*
 * Declares a registration call whose definition is empty and adds no routes.
 */
#pragma once
#include "api/services.h"
namespace helin::batch19_portal {
void register_routes(App& app, Services& services);
}  // namespace helin::batch19_portal
