// Operations on a household as a whole: its flags for a vacant dwelling or
// a household living elsewhere.
#pragma once
#include "api/app/services.h"
namespace helin::household_ops {
void register_routes(App& app, Services& services);
}  // namespace helin::household_ops
