// helin-server: the stand-alone network server on port 8088 of
// HELIN_BIND_HOST (every interface, 0.0.0.0, unless set), MySQL unless
// HELIN_DB_MODE says otherwise. Serving creates no table of the base
// schema: in SQLite mode the file must already hold the register (the start
// is refused otherwise, see require_sqlite_register), on MySQL the database
// its tables. Before it listens it brings the register's run-time tables,
// columns and indexes up to date (the schema upkeep).
//
// helin-server --init-register sets the configured register up instead of
// serving (see register_setup.h): a new SQLite register, or the first
// administrator of a MySQL one whose tables the operator has loaded.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "api/app/register_setup.h"
#include "api/app/server.h"
#include "api/http/http_server.h"

int main(int argc, char** argv) {
  const bool init_register = argc == 2 && std::string_view(argv[1]) == "--init-register";
  if (argc > 1 && !init_register) {
    std::fprintf(stderr, "用法：helin-server [--init-register]\n");
    return 2;
  }
  if (init_register) {
    try {
      std::printf("%s\n", helin::set_up_register(helin::Config::from_env()).c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "helin-server: %s\n", e.what());
      return 1;
    }
  }
  std::unique_ptr<helin::ApiServer> server;
  try {
    helin::Config config = helin::Config::from_env();
    if (helin::uses_shipped_mysql_password(config))
      std::fprintf(stderr,
                   "helin-server: 警告：MySQL 密码仍是随程序发布的默认值，请在数据库中修改该账号的密码，"
                   "并写入 helin-server.conf 或 HELIN_DB_PASSWORD\n");
    helin::make_server_files_private(config);
    // Serving never makes the register nor writes into a file that is not
    // one: --init-register sets it up.
    if (config.standalone) helin::require_sqlite_register(helin::sqlite_register_path(config));
    // The schema upkeep runs here, before the server listens; its lines
    // say when it began and how long it took.
    server = helin::build_server(std::move(config), [](const std::string& line) {
      std::fprintf(stderr, "helin-server: %s\n", line.c_str());
    });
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
  // Every connection is a descriptor: the table is as large as the system
  // lets this process make it.
  helin::raise_descriptor_limit();
  const std::string& host = server->services.config.bind_host;
  std::fprintf(stderr, "helin-server %s: serving on %s:8088 (%s)\n", helin::APP_VERSION, host.c_str(),
               server->services.standalone() ? "sqlite" : "mysql");
  if (!server->app.listen(host, 8088)) {
    std::fprintf(stderr, "helin-server: cannot listen on %s:8088\n", host.c_str());
    return 1;
  }
  return 0;
}
