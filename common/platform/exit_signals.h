// The signals that would end the program on their own: SIGTERM and SIGINT
// as an ordinary request to end it, so that a terminated client stops its
// server and seals the database like a closed one, and SIGPIPE, which must
// not end it at all.
#pragma once

#include <functional>

namespace helin::platform {

// Calls `handler(signal_number)` on a watcher thread when SIGTERM or SIGINT
// first arrives (the signal handler itself only writes one byte to a pipe).
// A second signal while the handler runs ends the process at once. Call
// once; a later call replaces the handler.
void on_exit_signal(std::function<void(int)> handler);

// A write to a pipe or socket whose reader has gone fails with EPIPE instead
// of killing the process. Call first thing in main, before any thread
// starts: a client restarted by a theme change inherits the old one's
// stdout and stderr, whose reader may already have ended, and its first log
// line would otherwise end it without a word.
void keep_running_on_broken_pipe();

}  // namespace helin::platform
