#pragma once
#include "api/app/services.h"
namespace helin::replace_import {
void register_routes(App& app, Services& services);
}  // namespace helin::replace_import
