/*
 * Registers the notice, to-do and workbench routes on the app.
 */
#pragma once
#include "api/security/services.h"
namespace helin::notices_todos {
void register_routes(App& app, Services& services);
}  // namespace helin::notices_todos
