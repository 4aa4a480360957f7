/*
 * Declares the entry point that takes the app and shared services.
 */
#pragma once
#include "api/security/services.h"
namespace helin::screen {
void register_routes(App& app, Services& services);
}  // namespace helin::screen
