// The documents of the committee office: certificate templates (built-in
// and custom) with their print styles, issued and draft documents with
// their numbers, and the office seal picture.
#pragma once

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"

namespace helin::documents {

// The two tables of the module (made on the first request that needs them).
extern SchemaOnce document_tables;

void register_routes(App& app, Services& services);

}  // namespace helin::documents
