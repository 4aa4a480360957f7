// What the client page benchmarks share besides their timing
// (page_timing.h): the API server on a loopback port, and the generated
// register file they open.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/app/server.h"

namespace helin::bench {

// The API server of `config`, serving on a free loopback port from its own
// thread until destroyed.
class LoopbackApiServer {
 public:
  explicit LoopbackApiServer(helin::Config config) : server_(helin::build_server(std::move(config))) {
    port_ = server_->app.bind_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->app.run(); });
    server_->app.wait_until_ready();
  }
  ~LoopbackApiServer() {
    server_->app.stop();
    thread_.join();
  }
  LoopbackApiServer(const LoopbackApiServer&) = delete;
  LoopbackApiServer& operator=(const LoopbackApiServer&) = delete;

  helin::Services& services() { return server_->services; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<helin::ApiServer> server_;
  std::thread thread_;
  int port_ = -1;
};

// The register file at `path`, generated with `residents` residents by
// gen_register (beside the program `argv0`) unless it exists; false when
// that fails (nothing is left at `path` then).
inline bool generate_register_file(const std::string& path, const char* argv0, int residents) {
  namespace fs = std::filesystem;
  if (fs::exists(path)) return true;
  const fs::path gen = fs::absolute(argv0).parent_path() / "gen_register";
  const std::string cmd = "'" + gen.string() + "' --sqlite '" + path + "' --residents " + std::to_string(residents);
  std::fprintf(stderr, "generating the register: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) {
    fs::remove(path);
    return false;
  }
  return true;
}

}  // namespace helin::bench
