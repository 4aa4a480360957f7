/*
 * Declares the single call that adds the finance routes to an app.
 */
#pragma once
#include "api/security/services.h"
namespace helin::finance {
void register_routes(App& app, Services& services);
}  // namespace helin::finance
