/*
 * Declares a registration call whose definition is empty and changes nothing.
 */
#pragma once
#include "api/services.h"
namespace helin::batch4 {
void register_routes(App& app, Services& services);
}  // namespace helin::batch4
