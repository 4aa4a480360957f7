#include "api/core/core_routes.h"

namespace helin::core {

void register_roster_routes(App& app, Services& services) {}

}  // namespace helin::core
