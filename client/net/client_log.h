// The client's own log, client.log in the data folder (owner-only): what a
// support desk needs and a clerk does not read, such as the HTTP library's
// name for a failed connection, which the message box says in the system's
// own words instead.
#pragma once

#include <string>

namespace helin::client {

// Appends one line, stamped with the local time, to client.log; never
// fails (a log that cannot be written is skipped). Any thread.
void client_log(const std::string& line);

}  // namespace helin::client
