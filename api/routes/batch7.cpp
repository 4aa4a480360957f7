/*
 * Registers nothing; the empty body leaves both of its arguments unused.
 */
#include "api/routes/batch7.h"

namespace helin::batch7 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch7
