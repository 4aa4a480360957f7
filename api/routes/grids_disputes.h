/*
 * Declares the one call that adds this module's routes to the App.
 */
#pragma once
#include "api/security/services.h"
namespace helin::grids_disputes {
void register_routes(App& app, Services& services);
}  // namespace helin::grids_disputes
