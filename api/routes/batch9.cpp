/*
 * Provides an empty registration function; calling it changes nothing in the application.
 */
#include "api/routes/batch9.h"

namespace helin::batch9 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch9
