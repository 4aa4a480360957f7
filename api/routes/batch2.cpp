/*
 * Registers nothing; the function exists to be called and does no work.
 */
#include "api/routes/batch2.h"

namespace helin::batch2 {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch2
