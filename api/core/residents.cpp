#include "api/core/core_routes.h"

namespace helin::core {

void register_resident_routes(App& app, Services& services) {}

}  // namespace helin::core
