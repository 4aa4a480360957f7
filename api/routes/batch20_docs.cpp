/*
 * Defines the docs namespace's registration call with an empty body, adding nothing.
 */
#include "api/routes/batch20_docs.h"

namespace helin::batch20_docs {

void register_routes(App& app, Services& services) {}

}  // namespace helin::batch20_docs
