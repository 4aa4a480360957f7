#include "api/app/local_api.h"

#include <pthread.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "api/app/register_setup.h"
#include "api/app/server.h"
#include "api/http/config.h"
#include "api/http/http_server.h"
#include "api/register/first_run.h"
#include "api/security/db_crypto.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/sqlite_store.h"
#include "common/platform/data_protection.h"
#include "common/platform/exit_signals.h"
#include "common/platform/firewall.h"
#include "common/platform/folders.h"
#include "common/platform/instance_lock.h"
#include "common/platform/lan_addresses.h"
#include "common/text.h"

namespace helin {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int DEFAULT_PORT = 18765;
constexpr auto HEALTH_TIMEOUT = std::chrono::milliseconds(1500);
constexpr auto HEALTH_PAUSE = std::chrono::milliseconds(150);
constexpr auto LAN_CACHE_FOR = std::chrono::seconds(30);

// A text that several threads read and write (the server thread records
// its error while the waiting thread reads it; the firewall thread writes
// the note while the UI reads it).
class GuardedText {
 public:
  std::optional<std::string> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void set(std::optional<std::string> v) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

// The server thread and what stopping it needs.
struct ServerThread {
  std::thread thread;
  std::mutex mu;
  ApiServer* server = nullptr;  // owned by the thread; set while it may serve
  bool stop_requested = false;
  std::atomic<bool> done{false};
};

struct State {
  std::mutex start_mu;  // one start or stop at a time
  bool started = false;
  std::atomic<int> port{0};  // 0: no start yet
  std::unique_ptr<platform::InstanceLock> instance;
  std::unique_ptr<ServerThread> server;
  std::thread firewall;
  bool exit_hook = false;

  GuardedText server_error;
  GuardedText firewall_note;

  std::mutex lan_mu;
  std::function<std::vector<std::string>()> lan_source;
  std::optional<std::string> lan_primary;
  SteadyClock::time_point lan_taken;

  std::mutex log_mu;
};

State& state() {
  static State s;
  return s;
}

void log_line(const std::string& text) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.log_mu);
  try {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::ofstream out(platform::data_dir() / "local_api.log", std::ios::app | std::ios::binary);
    out << stamp << ' ' << text << '\n';
  } catch (...) {
    // The start never fails for want of its log.
  }
}

[[noreturn]] void fail(const std::string& text) { throw StartFailure(text); }

// The clerk's words for a failure beneath the start, whose own text (a
// library's, in English) goes to the log only.
constexpr const char* kDetailsLogged = "详情已记入日志";

// Why the port could not be listened on, in the clerk's words.
std::string listen_failure_words(int error, const std::string& host, int port) {
  const std::string p = std::to_string(port);
  switch (error) {
    case EADDRINUSE:
      return "端口 " + p + " 已被占用";
    case EACCES:
    case EPERM:
      return "没有使用端口 " + p + " 的权限";
    case EADDRNOTAVAIL:
      return "本机没有地址 " + host;
    default:
      return "无法监听端口 " + p + "，" + kDetailsLogged;
  }
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

int port_from_env() {
  std::string raw = trim_copy(env_or("HELIN_LOCAL_PORT", std::to_string(DEFAULT_PORT)));
  size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(raw, &used);
  } catch (...) {
  }
  if (raw.empty() || used != raw.size() || port < 1 || port > 65535)
    fail("本地服务启动失败：HELIN_LOCAL_PORT 不是有效的端口号：" + raw);
  return port;
}

std::string bind_host_from_env() {
  std::string host = trim_copy(env_or("HELIN_BIND_HOST", ""));
  return host.empty() ? "0.0.0.0" : host;
}

std::vector<std::string> lan_ips() {
  std::function<std::vector<std::string>()> source;
  {
    std::lock_guard<std::mutex> lock(state().lan_mu);
    source = state().lan_source;
  }
  return source ? source() : platform::lan_ipv4_addresses();
}

std::vector<std::string> urls_of(const std::vector<std::string>& ips, int port) {
  std::vector<std::string> urls;
  for (const auto& ip : ips) urls.push_back("http://" + ip + ":" + std::to_string(port));
  return urls;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// Sets HELIN_ variables for the server: SQLite on helin.db in the data
// folder always; upload and backup folders only where none is chosen. The
// data folder and both folders are made owner-only, before the register is
// opened or made.
fs::path prepare_environment() {
  fs::path dir = data_dir();
  fs::path db = dir / "helin.db";
  ::setenv("HELIN_DB_MODE", "sqlite", 1);
  ::setenv("HELIN_SQLITE_PATH", db.c_str(), 1);
  ::setenv("HELIN_UPLOAD_DIR", (dir / "uploads").c_str(), 0);
  ::setenv("HELIN_BACKUP_DIR", (dir / "backups").c_str(), 0);
  Config folders;
  folders.sqlite_path = db.string();
  folders.upload_dir = env_or("HELIN_UPLOAD_DIR", "");
  folders.backup_dir = env_or("HELIN_BACKUP_DIR", "");
  make_register_private(folders);
  return db;
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The unlock step. A register that is encrypted and not unlocked in this
// process is opened with the remembered password or not at all: going on
// without a password would leave the exit seal nothing to seal with, and
// the register in the clear.
void unlock_step() {
  bool copy_only = file_exists(db_crypto::enc_db_path()) && !file_exists(db_crypto::plain_db_path());
  if (!copy_only && !db_crypto::needs_unlock()) return;
  auto remembered = db_crypto::try_load_remembered_password();
  if (!remembered) fail("DB_LOCKED");
  try {
    // With a working file beside the copy this only checks the password
    // against the copy; the working file, never older, is kept.
    db_crypto::unlock_database(*remembered, true);
    log_line("db unlocked via remembered password");
  } catch (const std::exception& e) {
    log_line(std::string("remembered unlock fail: ") + e.what());
    fail("DB_LOCKED");
  }
}

// The server on the register `db`, with the schema upkeep of its start
// done (or left to its retry): built on the starting thread, so the upkeep,
// which takes a while on a large register the first time a newer version
// opens it, is not counted in the wait for the health answer. `on_stage`
// hears kUpkeepStage before it and "" after it.
std::unique_ptr<ApiServer> build_local_server(const fs::path& db, const StartStage& on_stage) {
  try {
    log_line("loading api server");
    Config config = Config::from_env();
    config.sqlite_path = db.string();  // never moved by a later change of the environment
    log_line("loading app");
    if (on_stage) on_stage(kUpkeepStage);
    auto server = build_server(std::move(config), [](const std::string& line) { log_line(line); });
    if (on_stage) on_stage("");
    // Unexpected errors of the requests go to the start log as well, where
    // an administrator of a single PC finds them.
    server->app.set_error_log([](const std::string& line) {
      std::fprintf(stderr, "helin: %s\n", line.c_str());
      log_line(line);
    });
    return server;
  } catch (const std::exception& e) {
    log_line(std::string("server crash: ") + e.what());
    fail(std::string("本地服务启动失败：服务未能建立，") + kDetailsLogged);
  }
}

void serve(ServerThread* t, std::unique_ptr<ApiServer> server, std::string host, int port,
           std::shared_ptr<std::promise<std::string>> bound) {
  pthread_setname_np(pthread_self(), "helin-local-api");
  bool announced = false;
  try {
    // The in-process server listens on the office network too: its
    // connection table is as large as the system lets the process make it.
    raise_descriptor_limit();
    if (!server->app.bind(host, port)) {
      const int error = errno;
      log_line("cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(error));
      fail(listen_failure_words(error, host, port));
    }
    {
      // Served even when a stop came meanwhile: only run() closes the bound
      // socket, and the stopping thread repeats stop() until this one ends.
      std::lock_guard<std::mutex> lock(t->mu);
      t->server = server.get();
    }
    log_line("serving on " + host + ":" + std::to_string(port));
    bound->set_value("");
    announced = true;
    bool ok = server->app.run();
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(t->mu);
      t->server = nullptr;
      stopping = t->stop_requested;
    }
    if (!ok && !stopping) fail("服务意外停止");
  } catch (const std::exception& e) {
    log_line(std::string("server crash: ") + e.what());
    // The start's own words are told as they are; a library's text is not.
    const std::string words = dynamic_cast<const StartFailure*>(&e) ? e.what() : "服务意外停止";
    state().server_error.set(words);
    if (!announced) bound->set_value(words);
  }
  t->done = true;
}

void stop_server_thread(State& s) {
  if (!s.server) return;
  ServerThread& t = *s.server;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.stop_requested = true;
  }
  // stop() is lost when it lands between bind and the start of serving:
  // repeat it until the thread has ended.
  while (!t.done) {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      if (t.server) t.server->app.stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.thread.join();
  s.server.reset();
}

void stop_at_exit() { stop_local_api(); }

std::string wait_for_health(const std::string& url, int port, SteadyClock::time_point deadline,
                            std::future<std::string> bound) {
  auto fail_early = [](const std::string& error) {
    log_line("fail early: " + error);
    fail("本地服务启动失败：" + error);
  };
  // The port is known to be ours before any health request: a port held by
  // another program could otherwise answer for us.
  if (bound.wait_until(deadline) == std::future_status::ready) {
    std::string error = bound.get();
    if (!error.empty()) fail_early(error);
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(HEALTH_TIMEOUT);
  client.set_read_timeout(HEALTH_TIMEOUT);
  client.set_write_timeout(HEALTH_TIMEOUT);
  std::string last_error;
  while (SteadyClock::now() < deadline) {
    if (auto error = state().server_error.get()) fail_early(*error);
    auto res = client.Get("/api/health");
    if (res && res->status == 200) {
      log_line("health ok");
      return url;
    }
    last_error = res ? "HTTP " + std::to_string(res->status) : httplib::to_string(res.error());
    std::this_thread::sleep_for(HEALTH_PAUSE);
  }
  std::string why = !last_error.empty() ? last_error : state().server_error.get().value_or("");
  log_line("timeout: " + why);
  fail("本地服务启动超时：本机服务没有应答");
}

}  // namespace

fs::path data_dir() { return platform::data_dir(); }

int local_port() {
  int p = state().port;
  return p ? p : port_from_env();
}

std::string local_api_url() { return "http://127.0.0.1:" + std::to_string(local_port()); }

namespace {

std::string start_serving(double wait_seconds, const StartStage& on_stage) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.start_mu);
  if (s.started) return local_api_url();
  int port = port_from_env();
  std::string host = bind_host_from_env();
  s.port = port;

  fs::path db = prepare_environment();
  if (s.firewall.joinable()) s.firewall.join();
  s.firewall = std::thread([port] { state().firewall_note.set(platform::open_firewall_port(port)); });

  auto ips = lan_ips();
  log_line("prepare ok path=" + db.string() + " bind=" + host + ":" + std::to_string(port) +
           " lan=" + (ips.empty() ? std::string("(未检测到局域网 IP)") : join(urls_of(ips, port), ", ")));

  // Only the holder of the data folder decrypts, serves and seals it.
  if (!s.instance) s.instance = platform::InstanceLock::try_acquire(data_dir() / "helin.lock");
  if (!s.instance) {
    log_line("fail early: another instance holds the data folder");
    fail("本地服务启动失败：本机已有一个禾邻系统在运行");
  }

  unlock_step();

  try {
    ensure_standalone_db(Config::from_env().admin_initial_password);
  } catch (const std::exception& e) {
    log_line(std::string("初始化数据库失败：") + e.what());
    const std::string text = std::string("初始化数据库失败：数据库无法建立，") + kDetailsLogged;
    s.server_error.set(text);
    fail(text);
  }
  try {
    // A file the set-up left as it was (100 bytes or more, with tables) is
    // served only when it is a register: a damaged one, or another
    // program's database, is never written into.
    require_sqlite_register(db.string());
    log_line("db ok");
  } catch (const std::exception& e) {
    const std::string text = std::string("初始化数据库失败：") + e.what();
    log_line(text);
    s.server_error.set(text);
    fail(text);
  }

  if (!s.exit_hook) {
    // Made before the hook is registered, so it outlives the hook at exit.
    platform::data_protector();
    std::atexit(stop_at_exit);
    s.exit_hook = true;
  }

  s.server_error.set(std::nullopt);
  std::unique_ptr<ApiServer> server = build_local_server(db, on_stage);
  auto bound = std::make_shared<std::promise<std::string>>();
  std::future<std::string> bound_future = bound->get_future();
  s.server = std::make_unique<ServerThread>();
  s.server->thread = std::thread(serve, s.server.get(), std::move(server), host, port, bound);
  s.started = true;
  std::string url = local_api_url();
  lock.unlock();

  return wait_for_health(url, port, SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                       std::chrono::duration<double>(wait_seconds)),
                         std::move(bound_future));
}

}  // namespace

std::string start_local_api(double wait_seconds, const StartStage& on_stage) {
  try {
    return start_serving(wait_seconds, on_stage);
  } catch (const StartFailure&) {
    throw;
  } catch (const std::exception& e) {
    // A step beneath the start failed (the data folder, a thread): its text
    // is a library's.
    log_line(std::string("start failed: ") + e.what());
    fail(std::string("本地服务启动失败：") + kDetailsLogged);
  }
}

void stop_local_api() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.start_mu);
  stop_server_thread(s);
  if (s.firewall.joinable()) s.firewall.join();
  if (s.instance) {
    if (db_crypto::seal_database()) {
      // Sealed: the register is locked again, as for a new process.
      db_crypto::forget_unlocked_password();
    } else if (!db_crypto::is_encryption_enabled() && file_exists(db_crypto::plain_db_path())) {
      try {
        sqlite_checkpoint(db_crypto::plain_db_path().string());
      } catch (...) {
        // The log stays beside the file and is read on the next start.
      }
    }
    s.instance.reset();
  }
  s.started = false;
  s.port = 0;
  s.server_error.set(std::nullopt);
}

void stop_local_api_on_exit_signals() {
  platform::on_exit_signal([](int sig) {
    stop_local_api();
    std::_Exit(128 + sig);
  });
}

std::vector<std::string> lan_api_urls() { return urls_of(lan_ips(), local_port()); }

std::string primary_lan_api() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.lan_mu);
    if (s.lan_primary && SteadyClock::now() - s.lan_taken < LAN_CACHE_FOR) return *s.lan_primary;
  }
  auto urls = lan_api_urls();
  std::string primary = urls.empty() ? local_api_url() : urls.front();
  std::lock_guard<std::mutex> lock(s.lan_mu);
  s.lan_primary = primary;
  s.lan_taken = SteadyClock::now();
  return primary;
}

void set_lan_address_source(std::function<std::vector<std::string>()> source) {
  std::lock_guard<std::mutex> lock(state().lan_mu);
  state().lan_source = std::move(source);
  state().lan_primary.reset();
}

std::string firewall_note() { return state().firewall_note.get().value_or(""); }

}  // namespace helin
