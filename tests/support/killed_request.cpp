/*
 * Runs one authenticated request against a server in a forked child and reports how the child
 * ended. The parent stores the kill point and forks; the child installs the hook, starts the
 * server, sends the request and exits with a code, unless the hook kills it first. The parent
 * waits and turns the status into a single number.
 */
#include "tests/support/killed_request.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "api/app/server.h"
#include "api/security/tokens.h"
#include "common/fault_point.h"
#include "tests/support/deadline.h"

namespace helin::test {

namespace {

// The moment the child dies at; read by the hook, a plain function.
char g_kill_point[64];
// Set before the fork, so the child inherits both values in its own copy of memory.
std::int64_t g_kill_count = 0;

void kill_at_point(std::string_view point, std::int64_t count) {
  // SIGKILL cannot be caught: no destructor runs and no buffer is flushed, so only what already
  // reached the kernel remains.
  if (point == g_kill_point && count >= g_kill_count) ::kill(::getpid(), SIGKILL);
}

}  // namespace

int request_in_killed_child(const Config& config, const std::string& point, std::int64_t count,
                            const KilledRequest& send) {
  std::snprintf(g_kill_point, sizeof g_kill_point, "%s", point.c_str());
  g_kill_count = count;
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      // Installed only in the child, so the parent can never be killed by its own fault points.
      fault::set_hook(kill_at_point);
      auto server = build_server(config);
      // Binding comes before the serving thread so the port is known, and the client waits until
      // the server is ready to accept.
      int port = server->app.bind_any_port("127.0.0.1");
      std::thread serving([&] { server->app.run(); });
      server->app.wait_until_ready();
      httplib::Client client("127.0.0.1", port);
      give_deadline(client);
      // The restore or clear of a 100,000-resident register, many times an
      // ordinary request.
      client.set_read_timeout(scaled(std::chrono::minutes(10)));
      std::string token = create_token(server->services, {{"id", 1}, {"username", "admin"}, {"role", "admin"}});
      auto r = send(client, {{"Authorization", "Bearer " + token}});
      code = r && r->status == 200 ? 0 : 1;
      // stop makes run return; without it the join would wait forever.
      server->app.stop();
      serving.join();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The sign tells the two endings apart: a kill gives -9, a normal end gives the exit code 0 or
  // 1.
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace helin::test
