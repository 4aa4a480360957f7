/*
 * Declares the hook that puts both workbook reports on the app.
 */
#pragma once
#include "api/security/services.h"
namespace helin::reports {
void register_routes(App& app, Services& services);
}  // namespace helin::reports
