#pragma once
#include "api/app/services.h"
namespace helin::civil_relief {
void register_routes(App& app, Services& services);
}  // namespace helin::civil_relief
