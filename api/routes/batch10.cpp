/*
 * Adds no routes: the body is empty and leaves both arguments untouched.
 */
#include "api/routes/batch10.h"

namespace helin::batch10 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch10
