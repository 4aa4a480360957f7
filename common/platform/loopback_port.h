// A TCP port on 127.0.0.1 that the system had free a moment ago, for a
// server about to be started on it (the browser host, a test's listener).
// The port is only free, not held: whoever binds first takes it.
#pragma once

namespace helin::platform {

// The port, or 0 when the system gave none (errno says why).
int free_loopback_port();

}  // namespace helin::platform
