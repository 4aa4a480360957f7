// The family links between residents (`resident_links`): the family view of
// one resident, links made and removed by hand, and links suggested from the
// members' relations to the household head.
#pragma once

#include "api/security/services.h"

namespace helin::family_links {

void register_routes(App& app, Services& services);

}  // namespace helin::family_links
