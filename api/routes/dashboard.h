/*
 * Declares the call that adds the read-only dashboard route to the application.
 */
#pragma once
#include "api/security/services.h"
namespace helin::dashboard {
void register_routes(App& app, Services& services);
}  // namespace helin::dashboard
