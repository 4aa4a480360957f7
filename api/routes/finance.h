#pragma once
#include "api/app/services.h"
namespace helin::finance {
void register_routes(App& app, Services& services);
}  // namespace helin::finance
