// The fault tests' child: one request served by a fresh server in a forked
// process that kills itself (SIGKILL, as a power cut would stop it) at a
// named fault point of common/fault_point.h, so the parent can check what a
// restart finds on disk.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>

#include "api/http/config.h"

namespace helin::test {

// Sends the request on `client` with `headers` (an administrator's token).
using KilledRequest = std::function<httplib::Result(httplib::Client& client, const httplib::Headers& headers)>;

// Serves `send` on `config` in a child killed at `point` once its count is
// at least `count` ("" lets it finish). Returns -SIGKILL for a kill, else 0
// when the request answered 200 and 1 when it did not.
int request_in_killed_child(const Config& config, const std::string& point, std::int64_t count,
                            const KilledRequest& send);

}  // namespace helin::test
