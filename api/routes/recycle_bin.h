/*
 * Declares the call that adds the bin's list, restore and purge routes.
 */
#pragma once
#include "api/security/services.h"
namespace helin::recycle_bin {
void register_routes(App& app, Services& services);
}  // namespace helin::recycle_bin
