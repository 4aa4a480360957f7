/*
 * Declares the hook that puts the import's routes on the app.
 */
#pragma once
#include "api/security/services.h"
namespace helin::replace_import {
void register_routes(App& app, Services& services);
}  // namespace helin::replace_import
