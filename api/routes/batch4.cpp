/*
 * Adds no routes: the registration body is empty and touches neither argument.
 */
#include "api/routes/batch4.h"

namespace helin::batch4 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch4
