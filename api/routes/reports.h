#pragma once
#include "api/app/services.h"
namespace helin::reports {
void register_routes(App& app, Services& services);
}  // namespace helin::reports
