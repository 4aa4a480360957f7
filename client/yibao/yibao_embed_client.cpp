/*
 * Runs the embedded browser host as a child process and talks to it in JSON over HTTP on
 * 127.0.0.1. A launch goes through fixed steps: pick a port, make a token, fork and exec, probe
 * until the host proves itself, then start the worker and the drain timer. Rectangles flow from UI
 * events through the shared state to the worker and on to the host; page messages flow back the
 * same way to the handler. State belonging to one host lives apart from state that outlasts it,
 * and both are held by shared pointers so background threads can finish after the client has let
 * go. Shutdown must come before the object dies, because it joins the worker.
 */
#include "client/yibao/yibao_embed_client.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "client/net/worker.h"
#include "client/net/client_log.h"
#include "client/yibao/host.h"
#include "common/platform/loopback_port.h"

// The client's own environment, which spawn_host() copies for the child.
extern char** environ;

namespace helin::client::yibao {

using nlohmann::json;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kHealthTimeout{1500};
constexpr milliseconds kHealthPause{200};
constexpr milliseconds kBoundsTimeout{1200};
constexpr milliseconds kEventsTimeout{1000};
constexpr milliseconds kNavigateTimeout{10000};
constexpr milliseconds kInjectTimeout{8000};
constexpr milliseconds kQueryTimeout{12000};
constexpr milliseconds kCaptureTimeout{15000};
constexpr milliseconds kQuitTimeout{1500};
constexpr milliseconds kQuitWait{2000};
constexpr milliseconds kWorkerCycle{250};
// Counted in worker passes that found no rectangle waiting: ten passes with a 250 ms pause each
// come to at least 2.5 s, plus the time of the /events calls.
constexpr int kIdleCyclesBeforeReread = 10;
constexpr int kFirstDrainMs = 200;
constexpr int kDrainMs = 300;

const char* const kNotRunning = "内嵌宿主未运行";

// Writes two lower-case digits per byte, high half first: 0xAF becomes "af".
std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

// The text is twice as long as `bytes`: 16 gives 32 characters. A failing generator throws, so no
// predictable value is handed out.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw PortalError("无法生成随机数");
  return to_hex(raw.data(), raw.size());
}

PortalError error_of(const std::string& text) { return PortalError(text); }

// A call that got no answer within its time: the text shown for it.
constexpr const char* kChannelTimeout = "等待超时";

// A failure of one channel call, with the text the caller keeps or shows.
struct ChannelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host child: its pid and, once it has ended, its exit code. Reaped by
// whoever asks first (the UI thread or the worker), under its own lock.
class HostChild {
 public:
  explicit HostChild(pid_t pid) : pid_(pid) {}

  // Asking also reaps: a child that has ended is collected here without blocking, which is why the
  // state below is mutable and the method can stay const.
  bool running() const {
    std::lock_guard<std::mutex> g(lock_);
    return poll_locked(false);
  }
  // Meaningful once running() has answered false; for a child still alive it gives the initial 0.
  // A child ended by a signal gives the negative signal number, so SIGKILL gives -9.
  int exit_code() const {
    std::lock_guard<std::mutex> g(lock_);
    poll_locked(false);
    return code_;
  }
  pid_t pid() const { return pid_; }
  // Waits up to `wait` for the child to end by itself; answers whether it did.
  bool wait_for(milliseconds wait) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    // Polls every 20 ms and takes the lock only inside running(), so other threads can ask about
    // the child during the wait.
    while (running()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }
  // Kills the child's whole process group and reaps the child.
  void kill() const {
    std::lock_guard<std::mutex> g(lock_);
    // Once the child is reaped the system may give its pid to another process, so no signal may be
    // sent after that. Below, the negative pid addresses the group; the plain pid covers a child
    // that has not yet made its group.
    if (ended_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is collected, so it does not stay behind as a zombie.
    poll_locked(true);
  }

 private:
  // Call with lock_ held; true means still running. The first call that sees the end stores the
  // code, and later calls answer from ended_ without touching the pid. If waitpid fails for a
  // reason other than an interruption, the child counts as ended with code -1.
  bool poll_locked(bool block) const {
    if (ended_) return false;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    ended_ = true;
    if (r < 0)
      code_ = -1;
    else if (WIFEXITED(status))
      code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      code_ = -WTERMSIG(status);
    return false;
  }

  pid_t pid_;
  mutable std::mutex lock_;
  mutable bool ended_ = false;
  mutable int code_ = 0;
};

// A port the system had free on 127.0.0.1 a moment ago.
int free_port() {
  // The port is not held between this call and the host's own bind, so an answer on it does not by
  // itself show that the host is there; start() asks for a proof.
  const int port = platform::free_loopback_port();
  if (port == 0) {
    client_log(std::string("内嵌宿主无法分配端口：") + std::strerror(errno));
    throw PortalError("无法分配端口");
  }
  return port;
}

// Starts `program` with `args` and the token in its environment: null stdio,
// a process group of its own, SIGKILL when the starting thread ends, working
// folder the program's own. Everything the child needs is made before the
// fork: between fork and exec it makes only system calls.
pid_t spawn_host(const QString& program, const QStringList& args, const std::string& token) {
  const QByteArray path = QFile::encodeName(program);
  const QByteArray dir = QFile::encodeName(QFileInfo(program).absolutePath());
  std::vector<QByteArray> arg_bytes{path};
  for (const auto& a : args) arg_bytes.push_back(a.toUtf8());
  // These pointers reach into arg_bytes, which must stay unchanged from here until the exec.
  // execve needs the closing null pointer, and the first argument is the program path by
  // convention.
  std::vector<char*> argv;
  for (auto& a : arg_bytes) argv.push_back(a.data());
  argv.push_back(nullptr);

  // An inherited token variable is left out, so the child sees one entry, with this launch's
  // token. The "=" belongs to the prefix so that a variable whose longer name merely starts the
  // same is kept.
  const std::string prefix = std::string(HOST_TOKEN_ENV) + "=";
  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env_texts.emplace_back(*e);
  env_texts.push_back(prefix + token);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Opened before the fork so that a failure can still be logged and thrown in the client.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    client_log(std::string("内嵌宿主无法启动：/dev/null：") + std::strerror(errno));
    throw PortalError("无法启动内嵌宿主");
  }
  // Taken before the fork so the child can tell whether its parent is still the same process. A
  // parent that ended before prctl() took effect would send no death signal.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the client ended before the line above
    // Blocked and ignored signals are inherited through execve, so the host would otherwise start
    // with whatever the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A copy made by dup2 does not carry close-on-exec, so the standard streams stay open in the
    // host while null_fd itself goes away.
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(127);
    // Keeps the client's open files and sockets out of the host. Where the kernel refuses
    // close_range, the loop closes descriptors 3 to 4095 one by one.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    // A failure here or in execve ends the child with 127, which start() reports as code=127.
    if (::chdir(dir.constData()) != 0) ::_exit(127);
    ::execve(path.constData(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Saved at once, because close() may overwrite errno.
  const int err = errno;
  ::close(null_fd);
  if (pid < 0) {
    client_log(std::string("内嵌宿主无法启动：fork：") + std::strerror(err));
    throw PortalError("无法启动内嵌宿主");
  }
  return pid;
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // texts.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// What the client and its background threads share across host launches:
// the rectangles and the fetched page messages, under one lock.
struct YibaoEmbedClient::Shared {
  std::mutex lock;
  // Holds just the newest rectangle: a later one replaces it, so a fast drag does not build up a
  // queue of old positions.
  std::optional<HostRect> pending;
  // Makes the worker send `pending` even when it equals last_bounds.
  bool force = false;
  // Empty means the host's place is not known, so the next rectangle counts as different.
  std::optional<HostRect> last_bounds;
  std::deque<json> events;
  std::atomic<bool> reread{false};  // the worker asks the UI timer to re-read the anchor
};

// One running host: its process, its channel and its worker's stop flag.
struct YibaoEmbedClient::Launch {
  Launch(pid_t pid, int port, std::string token) : child(pid), port(port), token(std::move(token)) {}
  HostChild child;
  const int port;
  const std::string token;
  // Written by start() and read by shutdown(), both on the UI thread, so it needs no lock.
  bool proven = false;  // the host answered a nonce with the right proof
  std::atomic<bool> stop{false};
  // Set before the worker thread is created and cleared as its last act, so ensure_worker() can
  // tell whether to start one.
  std::atomic<bool> worker_running{false};
  std::mutex wake_lock;
  std::condition_variable wake;

  // One call on the channel: JSON out and in, the token attached (except to
  // the health probe: a listener gets the token only once it has proven it
  // holds it). Fails with ChannelError on a connection failure, a time-out
  // (kChannelTimeout) or a status of 400 and above.
  json call(const char* method, const std::string& path, const json* body, milliseconds timeout) const {
    // Each call has a client of its own, so the UI thread, the worker and the detached threads can
    // call at once without sharing a connection.
    httplib::Client cli("127.0.0.1", port);
    // The library takes seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    const auto secs = timeout.count() / 1000;
    const auto usecs = (timeout.count() % 1000) * 1000;
    cli.set_connection_timeout(secs, usecs);
    cli.set_read_timeout(secs, usecs);
    cli.set_write_timeout(secs, usecs);
    cli.set_keep_alive(false);
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (path.rfind("/health", 0) != 0) headers.emplace(HOST_TOKEN_HEADER, token);
    const auto began = std::chrono::steady_clock::now();
    // Any method other than GET is sent as POST, and a null body goes out as "{}". Invalid UTF-8
    // in a string is replaced during the dump, which would otherwise throw.
    httplib::Result res = std::strcmp(method, "GET") == 0
                              ? cli.Get(path, headers)
                              : cli.Post(path, headers,
                                         (body ? *body : json::object()).dump(-1, ' ', false, json::error_handler_t::replace),
                                         "application/json; charset=utf-8");
    if (!res) {
      // A read or write error can mean a time-out or a dropped connection, and the elapsed time
      // tells them apart. With a limit of 1000 ms, an error after 900 ms or more is a time-out and
      // one after 100 ms is a connection failure.
      const auto spent = std::chrono::steady_clock::now() - began;
      const auto err = res.error();
      if (err == httplib::Error::ConnectionTimeout ||
          ((err == httplib::Error::Read || err == httplib::Error::Write) && spent >= timeout * 9 / 10))
        throw ChannelError(kChannelTimeout);
      // The library's word for the failure is for the log (not for each
      // probe of a host still starting); the clerk reads the system's own.
      if (path.rfind("/health", 0) != 0) client_log("内嵌宿主连接失败 " + path + "：" + httplib::to_string(err));
      throw ChannelError("无法连接内嵌医保窗口");
    }
    if (res->status >= 400) throw ChannelError("内嵌宿主答复 HTTP " + std::to_string(res->status));
    // The round trip through QString replaces invalid UTF-8, so the text can be parsed, kept and
    // dumped again without an encoding error.
    const std::string text = QString::fromUtf8(res->body.data(), static_cast<qsizetype>(res->body.size())).toStdString();
    // An empty body counts as success. Every path that returns yields an object, so callers may
    // use find() and value() without a type check.
    if (text.empty()) return json::object();
    auto reply = json::parse(text, nullptr, false);
    if (reply.is_discarded()) return {{"ok", false}, {"error", text}};
    if (!reply.is_object()) return {{"ok", false}};
    return reply;
  }

  // True means that an answer with a status below 400 came back; the content of the reply is not
  // looked at.
  bool post_bounds(const HostRect& r, bool activate) const {
    const json body = {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"visible", r.visible}, {"activate", activate}};
    try {
      call("POST", "/bounds", &body, kBoundsTimeout);
      return true;
    } catch (const ChannelError&) {
      return false;
    }
  }

  // Waits one worker cycle, less when asked to stop.
  void pause() {
    std::unique_lock<std::mutex> g(wake_lock);
    // The predicate ends the wait early on a stop and ignores spurious wake-ups.
    wake.wait_for(g, kWorkerCycle, [this] { return stop.load(); });
  }
  void end() {
    {
      // The flag changes under wake_lock so that it cannot slip in between the worker's test of it
      // and its going to sleep, which would cost a full cycle.
      std::lock_guard<std::mutex> g(wake_lock);
      stop = true;
    }
    wake.notify_all();
  }
};

namespace {

// Both pointers are taken by value, so the launch and the shared state stay alive until the loop
// returns, even after the client has dropped its launch.
void worker_loop(std::shared_ptr<YibaoEmbedClient::Launch> launch, std::shared_ptr<YibaoEmbedClient::Shared> shared) {
  // Linux allows 15 characters for a thread name, and this one uses them all; a longer name would
  // be refused.
  pthread_setname_np(pthread_self(), "yibao-embed-ipc");
  int idle = 0;
  while (!launch->stop && launch->child.running()) {
    std::optional<HostRect> rect;
    bool forced = false;
    bool differs = false;
    {
      // Rectangle and flag are taken together, and the lock is released before the network call so
      // that queue_rect() on the UI thread does not wait for the host.
      std::lock_guard<std::mutex> g(shared->lock);
      rect = shared->pending;
      forced = shared->force;
      shared->pending.reset();
      shared->force = false;
      differs = rect && shared->last_bounds != rect;
    }
    if (rect && (forced || differs)) {
      // The worker moves the window without asking for activation; set_visible() is the one that
      // asks for it.
      const bool sent = launch->post_bounds(*rect, false);
      std::lock_guard<std::mutex> g(shared->lock);
      if (sent) {
        shared->last_bounds = rect;
      } else if (!shared->pending) {
        // A rectangle that could not be sent goes back for the next cycle, with its force flag,
        // unless the UI thread has queued a newer one meanwhile.
        shared->pending = rect;
        shared->force = shared->force || forced;
      }
      idle = 0;
    } else if (!rect && ++idle >= kIdleCyclesBeforeReread) {
      idle = 0;
      // Widgets may be touched only on the UI thread, so the worker leaves a request that drain()
      // picks up. This catches moves that reach neither the anchor nor its window as an event,
      // such as a shift of a parent in between.
      shared->reread = true;
    }
    try {
      // A failed poll is dropped and the next cycle asks again. A reply without an "events" array
      // adds nothing.
      const json reply = launch->call("GET", "/events", nullptr, kEventsTimeout);
      const auto it = reply.find("events");
      if (it != reply.end() && it->is_array() && !it->empty()) {
        std::lock_guard<std::mutex> g(shared->lock);
        for (const auto& e : *it) shared->events.push_back(e);
      }
    } catch (const ChannelError&) {
    }
    launch->pause();
  }
  launch->worker_running = false;
}

}  // namespace

YibaoEmbedClient::YibaoEmbedClient(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

// Destroying a std::thread that is still joinable ends the program, so the worker has to be joined
// first.
YibaoEmbedClient::~YibaoEmbedClient() { shutdown(); }

bool YibaoEmbedClient::alive() const { return launch_ && launch_->child.running(); }

int YibaoEmbedClient::port() const { return launch_ ? launch_->port : 0; }

std::optional<HostRect> YibaoEmbedClient::last_bounds() const {
  std::lock_guard<std::mutex> g(shared_->lock);
  return shared_->last_bounds;
}

// The returned pointer keeps the launch alive for the whole of the caller's channel call.
std::shared_ptr<YibaoEmbedClient::Launch> YibaoEmbedClient::live_launch() const {
  if (!alive()) throw PortalError(kNotRunning);
  return launch_;
}

void YibaoEmbedClient::start(QWidget* anchor, unsigned long long owner) {
  anchor_ = anchor;
  // A running host is reused: it is shown again, the filters follow the new anchor, and a
  // rectangle is forced out because the anchor may have changed.
  if (alive()) {
    set_visible(true);
    attach_handlers();
    ensure_worker();
    queue_rect(true);
    return;
  }
  shutdown();  // a host that ended by itself: reap it and stop its worker

  const int port = free_port();
  const std::string token = new_host_token();
  QStringList args{HOST_SWITCH, "--port", QString::number(port)};
  if (owner != 0) args << "--owner-hwnd" << QString::number(owner);
  const QString program = program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_;
  auto launch = std::make_shared<Launch>(spawn_host(program, args, token), port, token);
  // Stored before the first probe so that shutdown() can reach the child on the failure paths
  // below.
  launch_ = launch;

  const auto until = std::chrono::steady_clock::now() + ready_wait_;
  std::string last_error;
  bool ready = false;
  while (!ready) {
    // Tested before each probe, so a host that ends early is reported at once instead of after the
    // full wait. The child is already reaped and no worker runs for it yet, so dropping the launch
    // is enough.
    if (!launch->child.running()) {
      const int code = launch->child.exit_code();
      launch_.reset();
      throw error_of("内嵌宿主进程已退出（code=" + std::to_string(code) + "）");
    }
    try {
      // A fresh nonce for each probe means an answer to an earlier one cannot pass as proof.
      const std::string nonce = random_hex(16);
      const json reply = launch->call("GET", "/health?nonce=" + nonce, nullptr, kHealthTimeout);
      // Compared as JSON values, so an "ok" that is missing or not a boolean counts as not ready
      // instead of throwing.
      if (reply.value("ok", json(false)) == json(true)) {
        const auto proof = reply.find("proof");
        if (proof == reply.end() || !proof->is_string() ||
            !same_secret(proof->get<std::string>(), health_proof(token, nonce))) {
          // A missing or wrong proof is final and not retried. Since `proven` is still false,
          // shutdown() kills the child without sending /quit.
          shutdown();
          throw error_of("内嵌宿主未就绪：宿主未能证明其身份");
        }
        launch->proven = true;
        ready = true;
        break;
      }
    } catch (const ChannelError& e) {
      last_error = e.what();
    }
    // Checked after the probe, so at least one is made even with a ready wait of zero.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(kHealthPause);
  }
  if (!ready) {
    shutdown();
    throw error_of("内嵌宿主未就绪：" + (last_error.empty() ? std::string(kChannelTimeout) : last_error));
  }

  visible_ = true;
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    // A new host has received no rectangle yet, so the place known from an earlier one must not
    // suppress the first send.
    shared_->last_bounds.reset();
  }
  attach_handlers();
  ensure_worker();
  queue_rect(true);
}

void YibaoEmbedClient::ensure_worker() {
  if (!launch_) return;
  if (!launch_->worker_running) {
    // A worker that has returned is still joinable, and assigning over a joinable std::thread ends
    // the program.
    if (worker_.joinable()) worker_.join();
    launch_->worker_running = true;
    worker_ = std::thread(worker_loop, launch_, shared_);
  }
  // Keeps a single chain of drain timers, however often start() is called.
  if (!draining_) {
    draining_ = true;
    defer_guarded(this, kFirstDrainMs, [this] { drain(); });
  }
}

void YibaoEmbedClient::drain() {
  if (!alive()) {
    draining_ = false;  // the next start() schedules the drain again
    return;
  }
  std::deque<json> batch;
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    // Swapping empties the queue in one step, so handlers run without the lock and the worker can
    // go on adding messages.
    batch.swap(shared_->events);
  }
  if (shared_->reread.exchange(false)) queue_rect(false);
  for (const auto& message : batch) {
    // Without a handler the rest of the batch is discarded, not kept for later.
    if (!handler_) break;
    try {
      handler_(message);
    } catch (...) {
      // A failing handler loses its message, not the ones after it.
    }
  }
  defer_guarded(this, kDrainMs, [this] { drain(); });
}

std::optional<HostRect> YibaoEmbedClient::anchor_rect() const {
  // The QPointer turns null when the widget is destroyed, so a vanished anchor gives no rectangle.
  // A side of 79 is refused and 80 is accepted.
  if (!anchor_) return std::nullopt;
  const int w = anchor_->width();
  const int h = anchor_->height();
  if (w < MIN_ANCHOR_SIDE || h < MIN_ANCHOR_SIDE) return std::nullopt;
  const QPoint at = anchor_->mapToGlobal(QPoint(0, 0));
  return HostRect{at.x(), at.y(), w, h, visible_};
}

void YibaoEmbedClient::queue_rect(bool forced) {
  const auto rect = anchor_rect();
  if (!rect) return;
  std::lock_guard<std::mutex> g(shared_->lock);
  // An unchanged rectangle is skipped only when nothing is pending. If x=0 was sent, x=50 waits
  // and the anchor returns to x=0, the waiting one must be replaced, or the window would go to 50;
  // the worker then finds no difference and sends nothing.
  if (!forced && !shared_->pending && shared_->last_bounds == rect) return;
  shared_->pending = rect;
  // Set but not cleared here, so an unforced update keeps the force of an earlier one still
  // waiting.
  if (forced) shared_->force = true;
}

void YibaoEmbedClient::sync_bounds() { queue_rect(true); }

void YibaoEmbedClient::attach_handlers() {
  // For a top-level anchor, window() is the anchor itself; the comparisons below keep the filter
  // from being installed on it a second time.
  QWidget* window = anchor_ ? anchor_->window() : nullptr;
  if (watched_anchor_ != anchor_) {
    if (watched_anchor_) watched_anchor_->removeEventFilter(this);
    if (anchor_) anchor_->installEventFilter(this);
    watched_anchor_ = anchor_;
  }
  if (watched_window_ != window) {
    if (watched_window_ && watched_window_ != anchor_) watched_window_->removeEventFilter(this);
    if (window && window != anchor_) window->installEventFilter(this);
    watched_window_ = window;
  }
}

// A widget gets no Move event when its whole window moves, hence the second filter on the window.
// Returning false lets the event go on to the widget.
bool YibaoEmbedClient::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      (watched == watched_anchor_ || watched == watched_window_))
    queue_rect(false);
  return false;
}

void YibaoEmbedClient::set_visible(bool visible) {
  visible_ = visible;
  if (!alive()) return;
  auto launch = launch_;
  auto shared = shared_;
  const auto rect = anchor_rect();
  if (!rect) {
    // Without a usable rectangle just the visibility is sent. The thread is detached so the UI
    // does not wait for the host, and it captures the launch, not `this`, so it may outlive the
    // client.
    std::thread([launch, visible] {
      const json body = {{"visible", visible}, {"activate", visible}};
      try {
        launch->call("POST", "/visible", &body, kBoundsTimeout);
      } catch (const ChannelError&) {
      }
    }).detach();
    return;
  }
  {
    std::lock_guard<std::mutex> g(shared->lock);
    // The rectangle is queued as well as posted directly: if the direct call fails, the worker
    // still delivers place and visibility, though without activation.
    shared->pending = rect;
    shared->force = true;
    shared->last_bounds.reset();
  }
  std::thread([launch, shared, r = *rect, visible] {
    if (!launch->post_bounds(r, visible)) return;
    std::lock_guard<std::mutex> g(shared->lock);
    shared->last_bounds = r;
  }).detach();
}

// Blocks the UI thread until the host answers or the call fails; a channel failure reaches the
// caller as a PortalError with the same text.
void YibaoEmbedClient::load_url(const QString& address) {
  auto launch = live_launch();
  const json body = {{"url", address.toStdString()}};
  try {
    launch->call("POST", "/navigate", &body, kNavigateTimeout);
  } catch (const ChannelError& e) {
    throw error_of(e.what());
  }
}

void YibaoEmbedClient::enable_auto_capture(bool enabled) {
  auto_ = enabled;
  // Switching off sends nothing to the host. A failed call is dropped, so the caller does not
  // learn of it.
  if (!enabled || !alive()) return;
  try {
    launch_->call("POST", "/inject_auto", nullptr, kInjectTimeout);
  } catch (const ChannelError&) {
  }
}

void YibaoEmbedClient::set_web_message_handler(PageMessageHandler handler) { handler_ = std::move(handler); }

// The reply is returned as it came, so a caller must look at its "ok" itself; only channel
// failures throw.
json YibaoEmbedClient::query_and_capture(const QString& id_card) {
  auto launch = live_launch();
  const json body = {{"id_card", id_card.trimmed().toStdString()}};
  try {
    return launch->call("POST", "/query_and_capture", &body, kQueryTimeout);
  } catch (const ChannelError& e) {
    throw error_of(e.what());
  }
}

json YibaoEmbedClient::trigger_full_auto_record() {
  auto launch = live_launch();
  try {
    return launch->call("POST", "/trigger_auto", nullptr, kQueryTimeout);
  } catch (const ChannelError& e) {
    throw error_of(e.what());
  }
}

json YibaoEmbedClient::get_page_capture(int max_chars) {
  auto launch = live_launch();
  json reply;
  try {
    reply = launch->call("GET", "/capture?max=" + std::to_string(max_chars), nullptr, kCaptureTimeout);
  } catch (const ChannelError& e) {
    throw error_of(e.what());
  }
  // A missing "ok" counts as success. The host's text goes to the log, and the caller gets a
  // general message.
  if (reply.value("ok", json(true)) == json(false) && reply.contains("error")) {
    // A reply that is no JSON: its text is the host's or its library's.
    client_log("内嵌宿主答复无法读取：" +
               (reply["error"].is_string() ? reply["error"].get<std::string>() : reply["error"].dump()));
    throw error_of("内嵌宿主答复的内容不合预期");
  }
  // A missing or non-string field becomes an empty text, so all three keys of the result hold
  // strings; get_page_text() relies on that.
  auto text_of = [&](const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {{"text", text_of("text")},
          {"tab", QString::fromStdString(text_of("tab")).trimmed().toStdString()},
          {"url", text_of("url")}};
}

QString YibaoEmbedClient::get_page_text(int max_chars) {
  return QString::fromStdString(get_page_capture(max_chars)["text"].get<std::string>());
}

void YibaoEmbedClient::event_new_window(std::function<void(const QString&)>) {}

void YibaoEmbedClient::shutdown() {
  // Taken out first, so alive() is false from here on and a second call finds no host to stop.
  auto launch = std::move(launch_);
  launch_.reset();
  if (launch) {
    // The worker is told to stop before the host is asked to quit, so it starts no further cycle
    // against a host that is going away.
    launch->end();
    // A host that never proved itself gets neither the token nor a wait.
    if (launch->proven) {
      try {
        launch->call("POST", "/quit", nullptr, kQuitTimeout);
      } catch (const ChannelError&) {
      }
    }
    // A proven host has 2 s to end by itself after /quit; otherwise its process group is killed.
    if (!launch->proven || !launch->child.wait_for(kQuitWait)) launch->child.kill();
  }
  // Joined before the shared lock is taken: the worker needs that lock to finish its pass, and
  // holding it here would block both.
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> g(shared_->lock);
  shared_->last_bounds.reset();
  shared_->pending.reset();
  shared_->force = false;
}

}  // namespace helin::client::yibao
