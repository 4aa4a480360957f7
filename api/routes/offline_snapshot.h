/*
 * Registers the offline snapshot's single GET route on the app.
 */
#pragma once
#include "api/security/services.h"
namespace helin::offline_snapshot {
void register_routes(App& app, Services& services);
}  // namespace helin::offline_snapshot
