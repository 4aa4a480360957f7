#include "api/core/core_routes.h"

namespace helin::core {

void register_household_routes(App& app, Services& services) {}

}  // namespace helin::core
