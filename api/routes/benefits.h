/*
 * Declares the call that adds the benefit record routes to the application.
 */
#pragma once
#include "api/security/services.h"
namespace helin::benefits {
void register_routes(App& app, Services& services);
}  // namespace helin::benefits
