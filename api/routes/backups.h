#pragma once
#include "api/app/services.h"
namespace helin::backups {
void register_routes(App& app, Services& services);
}  // namespace helin::backups
