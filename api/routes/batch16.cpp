/*
 * Registers nothing; calling it leaves the application and services as they were.
 */
#include "api/routes/batch16.h"

namespace helin::batch16 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch16
