/*
 * Supplies an empty registration function, so calling it has no effect.
 */
#include "api/routes/batch17.h"

namespace helin::batch17 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch17
