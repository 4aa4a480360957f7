// Visits to households and residents, files attached to register records,
// and the tree of houses by building, unit and room.
#pragma once

#include "api/http/app.h"
#include "api/security/services.h"

namespace helin::visits_attachments {

void register_routes(App& app, Services& services);

}  // namespace helin::visits_attachments
