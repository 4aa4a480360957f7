/*
 * Defines the portal namespace's registration call with an empty body, adding nothing.
 */
#include "api/routes/batch19_portal.h"

namespace helin::batch19_portal {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch19_portal
