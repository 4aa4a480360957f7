/*
 * Declares the hook that takes the app and services for route setup.
 */
#pragma once
#include "api/security/services.h"
namespace helin::party {
void register_routes(App& app, Services& services);
}  // namespace helin::party
