// helin-server: the stand-alone network server on 0.0.0.0:8088, MySQL
// unless HELIN_DB_MODE says otherwise. It creates no SQLite schema: in
// SQLite mode the file must already hold one.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "api/app/server.h"

int main() {
  std::unique_ptr<helin::ApiServer> server;
  try {
    helin::Config config = helin::Config::from_env();
    helin::make_server_files_private(config);
    server = helin::build_server(std::move(config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "helin-server: %s\n", e.what());
    return 1;
  }
  // SIGINT and SIGTERM are taken by one waiting thread, which stops the
  // server the ordinary way (a signal handler may not touch the server).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server->app.stop();
  }).detach();
  std::fprintf(stderr, "helin-server %s: serving on 0.0.0.0:8088 (%s)\n", helin::APP_VERSION,
               server->services.standalone() ? "sqlite" : "mysql");
  if (!server->app.listen("0.0.0.0", 8088)) {
    std::fprintf(stderr, "helin-server: cannot listen on 0.0.0.0:8088\n");
    return 1;
  }
  return 0;
}
