/*
 * Adds no routes: the registration body is empty and ignores its arguments.
 */
#include "api/routes/batch14.h"

namespace helin::batch14 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch14
