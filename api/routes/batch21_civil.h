/*
 * Declares a registration call that takes the application and services by reference.
 */
#pragma once
#include "api/services.h"
namespace helin::batch21_civil {
void register_routes(App& app, Services& services);
}  // namespace helin::batch21_civil
