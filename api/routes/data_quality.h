#pragma once
#include "api/app/services.h"
namespace helin::data_quality {
void register_routes(App& app, Services& services);
}  // namespace helin::data_quality
