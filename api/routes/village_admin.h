/*
 * Registers the administration routes, first trying to create the backup folder.
 */
#pragma once
#include "api/security/services.h"
namespace helin::village_admin {
void register_routes(App& app, Services& services);
}  // namespace helin::village_admin
