/*
 * Adds no routes, since the registration function has an empty body.
 */
#include "api/routes/batch8.h"

namespace helin::batch8 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch8
