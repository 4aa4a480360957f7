/*
 * Supplies a registration function that does nothing with the application or services.
 */
#include "api/routes/batch6.h"

namespace helin::batch6 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch6
