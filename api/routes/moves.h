// Moves of residents into and out of households, death registrations and
// their undoing, one at a time and in batches.
#pragma once
#include "api/security/services.h"
namespace helin::moves {
void register_routes(App& app, Services& services);
}  // namespace helin::moves
