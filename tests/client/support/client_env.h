// What the client tests share: private user folders, a loopback stub server.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

namespace helin::test {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR at fresh temporary
// folders for the object's life, so no test reads or writes the real user's
// files, nor another test's temporary ones.
class UserFolders {
 public:
  UserFolders();
  ~UserFolders();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const;      // <data home>/禾邻系统/data
  std::filesystem::path settings_file() const;  // <config home>/禾邻系统/client_settings.json

 private:
  std::filesystem::path root_;
  std::string old_data_, old_config_, old_tmp_;
  bool had_data_ = false, had_config_ = false, had_tmp_ = false;
};

// An httplib server on 127.0.0.1 and a free port, served on a thread; add
// routes to `http` before start().
class StubServer {
 public:
  ~StubServer();
  void start();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server http;

 private:
  std::thread thread_;
  int port_ = -1;
};

// A hold on a fake peer's reply, so that the test decides when a "slow"
// answer comes instead of a delay that a busy machine may outrun. The peer's
// handler calls the function hold() gives (it can be copied into a handler);
// it returns once open() was called, or after the deadline so that a test that
// fails early never hangs. The gate opens when it goes: declare it after the
// server whose handlers wait at it, so that no reply is still held when that
// server stops.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open();
  // Whether a reply has come to the gate (and waits there, unless open).
  bool reached() const;
  std::function<void()> hold() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Sends `req` on to the server at `upstream` ("http://host:port") with its
// method, target (path and query), body and type (a multipart body as its
// parts), and its Authorization and
// X-Portal-Unlock headers, and answers with the upstream's status, body and
// type (502 when the upstream does not answer): for proxies that hold back,
// refuse or record some requests in front of a real register.
void forward_request(const std::string& upstream, const httplib::Request& req, httplib::Response& res);

// Answers the start page's requests (GET /api/workbench, /api/stats and
// /api/org) with empty records, so that a main page made by a test about
// something else opens its workbench quietly. Add before start().
void serve_start_page(httplib::Server& http);

// A stub that serves only the start page, with the shared Api pointed at it
// while it lives: for tests of a main page that need no server of their own.
class StartPageServer {
 public:
  StartPageServer();
  StubServer stub;
};

// A port on 127.0.0.1 that nobody listens on at the moment of the call.
int free_port();

// What the client's log (client.log in the data folder) holds so far; ""
// when there is none.
std::string client_log_text();

// Runs the event loop for `ms`, deleting what was closed meanwhile (as
// QTest::qWait does). Only for a test that shows that something does NOT
// happen, where a comment says so, and for the screenshots' drawing; a test
// that waits for something waits on its condition (wait_until and its kin in
// register_server.h).
void settle(int ms);

// The offscreen platform's own screen is 800 x 600, narrower than the main
// window's default 1280 x 780: the dialogs and cards would all be measured
// (and pictured) squeezed by a screen no office has. The client tests and
// the screenshot program get one of 1920 x 1080 at 96 dpi instead (the
// platform's configuration file, in the private temporary folder, so call
// it once the UserFolders are in place), named by a -platform argument
// added to `args` after the program's name: the environment stays as it is
// for the programs they start. Nothing changes on another platform.
void use_office_screen(std::vector<char*>& args);

}  // namespace helin::test
