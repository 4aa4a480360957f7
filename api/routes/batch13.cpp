/*
 * Registration does nothing here, so calling it has no effect on the app.
 */
#include "api/routes/batch13.h"

namespace helin::batch13 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch13
