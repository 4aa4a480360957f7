/*
 * Runs an App on a thread of the fixture, on a port the system picks; the stop comes before the
 * join because that thread sits in run().
 */
#include "tests/support/served_app.h"

namespace helin::test {

void ServedApp::serve() {
  port_ = app_.bind_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  serving_ = std::thread([this] { app_.run(); });
  app_.wait_until_ready();
}

void ServedApp::TearDown() {
  app_.stop();
  if (serving_.joinable()) serving_.join();
}

std::string ServedApp::get_request(const std::string& path, const std::string& extra) const {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra + "\r\n";
}

}  // namespace helin::test
