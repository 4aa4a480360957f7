/*
 * An empty registration call; the app gains no routes from it.
 */
#include "api/routes/batch11.h"

namespace helin::batch11 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch11
