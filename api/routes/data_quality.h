/*
 * Declares the function that registers the data_quality routes on an App.
 */
#pragma once
#include "api/security/services.h"
namespace helin::data_quality {
void register_routes(App& app, Services& services);
}  // namespace helin::data_quality
