// The documents of the committee office: certificate templates (built-in
// and custom) with their print styles, issued and draft documents with
// their numbers, and the office seal picture.
#pragma once

#include "api/security/services.h"

namespace helin::documents {

void register_routes(App& app, Services& services);

}  // namespace helin::documents
