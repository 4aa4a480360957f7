// Named moments inside long operations at which a fault test may stop the
// process (as a power cut or a kill would), in the manner of the sync points
// of storage engines. Without a hook installed a point costs one atomic load.
#pragma once

#include <cstdint>
#include <string_view>

namespace helin::fault {

// Called at each point with its name and a running count (rows so far, or 0).
using Hook = void (*)(std::string_view point, std::int64_t count);

// Installs `hook` for the whole process (nullptr removes it). For tests.
void set_hook(Hook hook);

// Passes the point to the hook, if one is installed.
void point(std::string_view name, std::int64_t count = 0);

}  // namespace helin::fault
