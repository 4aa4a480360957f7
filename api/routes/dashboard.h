#pragma once
#include "api/app/services.h"
namespace helin::dashboard {
void register_routes(App& app, Services& services);
}  // namespace helin::dashboard
