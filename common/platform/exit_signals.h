// SIGTERM and SIGINT as an ordinary request to end the program, so that a
// terminated client stops its server and seals the database like a closed one.
#pragma once

#include <functional>

namespace helin::platform {

// Calls `handler(signal_number)` on a watcher thread when SIGTERM or SIGINT
// first arrives (the signal handler itself only writes one byte to a pipe).
// A second signal while the handler runs ends the process at once. Call
// once; a later call replaces the handler.
void on_exit_signal(std::function<void(int)> handler);

}  // namespace helin::platform
