#include "api/core/core_routes.h"

namespace helin::core {

void register_house_routes(App& app, Services& services) {}

}  // namespace helin::core
