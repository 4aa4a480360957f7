#include "api/core/core_routes.h"

namespace helin::core {

void register_auth_routes(App& app, Services& services) {}

}  // namespace helin::core
