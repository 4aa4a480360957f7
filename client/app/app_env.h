// Client-wide values set once by the start-up.
#pragma once

#include <string>

namespace helin::client {

// The in-process server as this client reaches it (http://127.0.0.1:<port>);
// the start-up sets it from the server start's answer.
std::string LOCAL_API_URL();
void set_local_api_url(std::string url);

// The example address shown where a remote address is missing.
inline constexpr const char* EXAMPLE_LAN_API = "http://192.168.1.100:18765";

}  // namespace helin::client
