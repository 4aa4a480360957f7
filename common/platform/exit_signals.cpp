/*
 * Hands SIGTERM and SIGINT over to an ordinary function on its own thread, because little is
 * allowed inside a signal handler. The handler sends the signal number as one byte through a pipe;
 * a detached thread waits at the other end, then runs the stored function once.
 */
#include "common/platform/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace helin::platform {
namespace {

int pipe_fds[2] = {-1, -1};
std::atomic<bool> signalled{false};
std::mutex handler_mu;
std::function<void(int)>& handler_slot() {
  static std::function<void(int)> h;
  return h;
}

extern "C" void on_signal(int sig) {
  // A repeated signal ends the process with the shell's usual code, for example 143 for SIGTERM
  // (15). _exit() may be called in a signal handler, exit() may not.
  if (signalled.exchange(true)) _exit(128 + sig);
  unsigned char b = static_cast<unsigned char>(sig);
  // write() can change errno, which the interrupted code may be about to read.
  int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &b, 1);
  errno = saved;
}

void watch() {
  unsigned char b = 0;
  while (::read(pipe_fds[0], &b, 1) < 0 && errno == EINTR) {
  }
  std::function<void(int)> h;
  {
    std::lock_guard<std::mutex> lock(handler_mu);
    // Copied under the lock but called outside it, so the function may itself call
    // on_exit_signal() without deadlock.
    h = handler_slot();
  }
  if (h) h(b);
}

}  // namespace

void on_exit_signal(std::function<void(int)> handler) {
  {
    std::lock_guard<std::mutex> lock(handler_mu);
    handler_slot() = std::move(handler);
  }
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    // The watcher lives as long as the process; it blocks in read() and
    // holds nothing that a normal exit must wait for.
    std::thread(watch).detach();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  });
}

void keep_running_on_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace helin::platform
