/*
 * Adds no routes: the registration function returns without using its arguments.
 */
#include "api/routes/batch18.h"

namespace helin::batch18 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch18
