/*
 * Declares the call that prepares the backup folder and adds the backup, restore and clear routes.
 */
#pragma once
#include "api/security/services.h"
namespace helin::backups {
void register_routes(App& app, Services& services);
}  // namespace helin::backups
