// The firewall rule that lets other PCs and phones reach the in-process
// server. Linux desktops have no per-program rule to add: the attempt does
// nothing and reports that no rule is needed.
#pragma once

#include <string>

namespace helin::platform {

// Makes sure inbound TCP `port` is open. Returns the note for the user:
// empty when the port is open or nothing is needed, else a hint.
std::string open_firewall_port(int port);

}  // namespace helin::platform
