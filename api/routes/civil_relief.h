/*
 * Declares the call that adds the civil-relief lists and the certificate archive.
 */
#pragma once
#include "api/security/services.h"
namespace helin::civil_relief {
void register_routes(App& app, Services& services);
}  // namespace helin::civil_relief
