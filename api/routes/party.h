#pragma once
#include "api/app/services.h"
namespace helin::party {
void register_routes(App& app, Services& services);
}  // namespace helin::party
