#pragma once
#include "api/app/services.h"
namespace helin::benefits {
void register_routes(App& app, Services& services);
}  // namespace helin::benefits
