// The program's LocalServer (client/shell/local_server.h): the in-process
// API server's own functions (api/app/local_api.h) and the data folder's
// file encryption (api/security/), which only client/start/ includes.
#pragma once

#include "client/shell/local_server.h"

namespace helin::client {

// The one instance, for the life of the process.
LocalServer& in_process_server();

}  // namespace helin::client
