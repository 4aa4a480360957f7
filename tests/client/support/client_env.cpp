/*
 * Gives client tests surroundings of their own: private folders, loopback servers, a gate that
 * holds replies, and an event loop run for a set time. The folder and server helpers are scoped
 * objects, so their destructors put the environment back and join the threads. Handlers run on
 * server threads while the test runs on its own, and the gate's mutex-guarded state is what the
 * two share. forward_request lets a stub stand in front of another server by repeating a request
 * to it.
 */
#include "tests/client/support/client_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "client/net/api.h"
#include "common/platform/folders.h"
#include "common/platform/loopback_port.h"

namespace helin::test {

namespace {

// `had` tells a variable that was set but empty from one that was absent, which an empty `value`
// alone could not.
void set_or_unset(const char* name, bool had, const std::string& value) {
  if (had) setenv(name, value.c_str(), 1);
  else unsetenv(name);
}

}  // namespace

UserFolders::UserFolders() {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() / ("helin-client-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(root_ / "data");
  std::filesystem::create_directories(root_ / "config");
  std::filesystem::create_directories(root_ / "tmp");
  // The comma puts both assignments under the one `if`. The value is copied into a string because
  // the setenv calls below may invalidate the pointer getenv returned.
  if (const char* v = std::getenv("XDG_DATA_HOME")) had_data_ = true, old_data_ = v;
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) had_config_ = true, old_config_ = v;
  if (const char* v = std::getenv("TMPDIR")) had_tmp_ = true, old_tmp_ = v;
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  // The private temp folder too: tests run side by side would otherwise
  // share one, and see each other's downloads come and go.
  setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
}

UserFolders::~UserFolders() {
  set_or_unset("XDG_DATA_HOME", had_data_, old_data_);
  set_or_unset("XDG_CONFIG_HOME", had_config_, old_config_);
  set_or_unset("TMPDIR", had_tmp_, old_tmp_);
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path UserFolders::data_dir() const { return root_ / "data" / "禾邻系统" / "data"; }
std::filesystem::path UserFolders::settings_file() const {
  return root_ / "config" / "禾邻系统" / "client_settings.json";
}

void StubServer::start() {
  // Binding happens before the thread starts, so port_ is known and url() is valid once start()
  // returns.
  port_ = http.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubServer::~StubServer() {
  http.stop();
  // Not joinable when start() was never called.
  if (thread_.joinable()) thread_.join();
}

// Held by shared pointer, by the gate and by each function hold() gave out, so a handler still
// waking up has a live mutex after the Gate is gone.
struct Gate::State {
  std::mutex mu;
  std::condition_variable opened;
  bool open = false, reached = false;
};

Gate::Gate() : state_(std::make_shared<State>()) {}

Gate::~Gate() { open(); }

void Gate::open() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->open = true;
  }
  state_->opened.notify_all();
}

bool Gate::reached() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->reached;
}

std::function<void()> Gate::hold() const {
  return [state = state_] {
    std::unique_lock<std::mutex> lock(state->mu);
    state->reached = true;
    // The predicate is tested before waiting, so a reply that comes after open() passes at once,
    // and a spurious wake-up goes back to waiting.
    state->opened.wait_for(lock, deadline(), [&] { return state->open; });
  };
}

void forward_request(const std::string& upstream, const httplib::Request& req, httplib::Response& res) {
  httplib::Client up(upstream);
  give_deadline(up);
  httplib::Headers headers;
  // Only these two headers are copied; the new client writes its own for host and length.
  for (const auto& [k, v] : req.headers)
    if (k == "Authorization" || k == "X-Portal-Unlock") headers.emplace(k, v);
  // The target as it came, still encoded; else the path with its query.
  std::string target = req.target;
  if (target.empty()) {
    target = req.path;
    if (!req.params.empty()) target += "?" + httplib::detail::params_to_query_str(req.params);
  }
  const std::string type = req.get_header_value("Content-Type");
  // The server has parsed a multipart body into its parts (the body is not
  // kept): they go on as the parts of a new one.
  httplib::MultipartFormDataItems parts;
  for (const auto& [name, part] : req.files) parts.push_back(part);
  const bool multipart = req.is_multipart_form_data();
  // Any method other than GET, POST and PUT goes on as a DELETE, which is sent without a body.
  httplib::Result r = req.method == "GET"                 ? up.Get(target, headers)
                      : req.method == "POST" && multipart ? up.Post(target, headers, parts)
                      : req.method == "POST"              ? up.Post(target, headers, req.body, type)
                      : req.method == "PUT"               ? up.Put(target, headers, req.body, type)
                                                          : up.Delete(target, headers);
  if (!r) {
    res.status = 502;
    return;
  }
  res.status = r->status;
  res.set_content(r->body, r->get_header_value("Content-Type"));
}

// A missing file leaves the stream with nothing to read, so the iterators meet at once and the
// text is empty.
std::string client_log_text() {
  std::ifstream in(platform::data_dir() / "client.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void serve_start_page(httplib::Server& http) {
  for (const char* path : {"/api/workbench", "/api/stats", "/api/org"})
    http.Get(path, [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
}

StartPageServer::StartPageServer() {
  serve_start_page(stub.http);
  stub.start();
  client::api().set_base(stub.url());
}

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents alone does not carry out deleteLater requests made at this loop level, so they
    // are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int free_port() { return platform::free_loopback_port(); }

void use_office_screen(std::vector<char*>& args) {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen") return;
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "helin-offscreen-screen.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // platform reads it.
  std::ofstream(config) << R"({"screens": [{"name": "office", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  // Static because `args` keeps bare pointers into both strings, which must stay valid after this
  // function returns.
  static std::string platform_switch = "-platform";
  static std::string platform = "offscreen:configfile=" + config.string();
  args.insert(args.begin() + 1, {platform_switch.data(), platform.data()});
}

}  // namespace helin::test
