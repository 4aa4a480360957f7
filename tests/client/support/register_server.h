// What the page tests against the real server share: the API server on a
// fresh SQLite register served on loopback, a statement runner for seeding
// and checking it, the shared Api pointed at it with a token of a chosen
// role, and a catcher that answers the message boxes a page opens.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/store/store.h"
#include "client/net/json_util.h"
#include "tests/client/support/client_env.h"
#include "tests/support/test_env.h"

namespace helin::client {
class MainPage;
}

namespace helin::test {

class RegisterServer {
 public:
  RegisterServer();
  ~RegisterServer();
  // Runs one statement in a block of its own; the rows of a SELECT.
  std::vector<Json> sql(const std::string& text, const Args& args = {});
  // Points the shared Api at the server as a user of `role` (admin, staff,
  // viewer), whose row is the one named `role`: made for the role, or, where
  // one is there already (the administrator the register starts with), given
  // the role and kept with its id, so the administrator stays user 1 as in a
  // real register.
  void sign_in(const std::string& role);
  // The user record a MainPage of `role` is made with.
  static client::Record user(const std::string& role);
  // The server's configuration (its backup folder, its database file).
  const Config& config() const { return config_; }
  // The server's services: seed through with_db(services().db, ...) where a
  // seed takes many statements in one block.
  Services& services() { return server_->services(); }

 private:
  TempDir dir_;
  Config config_;
  std::unique_ptr<TestServer> server_;
};

// Closes every message box that opens while it lives and keeps its title and
// text. A question is answered "是", unless `answer` says otherwise; the hook
// `on_question` runs first (to change the register between the question and
// the answer).
class Boxes {
 public:
  struct Box {
    QString title, text;
  };
  Boxes();
  ~Boxes();
  std::vector<Box> seen;
  bool answer = true;
  std::function<void(const Box&)> on_question;
  // Waits (running the event loop) until `n` boxes were seen.
  bool wait_for(size_t n, int ms = deadline_ms());
  // The boxes seen, each as "title|text", in the order they came.
  QStringList lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the event loop until `done` or `ms` pass.
bool wait_until(const std::function<bool()>& done, int ms = deadline_ms());

// Runs the event loop until every call that was started on the worker pool
// (run_in_worker) has ended and its reply has been handed back to the UI
// thread, and so for the calls those replies started in turn. Afterwards a
// reply that a test shows to change nothing has had its chance; timers are
// not waited for. False when the pool is still busy after `ms`.
bool wait_workers_done(int ms = deadline_ms());

// Runs the event loop until a timer of `ms` started now has fired. Timers
// fire in the order they fall due, so by then every timer of at most `ms`
// that was started before the call has fired too, however late the loop
// ran: for showing that what such a timer would do does not happen.
bool wait_timers_due(int ms);

// Closes every top-level dialog a test left open and deletes those that
// delete themselves on closing, so none is found by the next test.
void close_dialogs();

// Waits until `main` has made its opening visit to the workbench (on a timer
// of its own) and the workbench's loads are in (wait_workers_done), so that a
// page the test shows next is not replaced by it, and no late reply of the
// start page meets what the test changes next.
bool wait_opened(const client::MainPage& main);

}  // namespace helin::test
