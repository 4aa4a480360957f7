/*
 * Declares the call that sets the change hooks and adds the list route.
 */
#pragma once
#include "api/security/services.h"
namespace helin::change_history {
void register_routes(App& app, Services& services);
}  // namespace helin::change_history
