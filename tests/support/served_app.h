// An App of a test's own routes, served on a loopback port by a thread of
// the fixture: the test's SetUp adds its routes to app_ and calls serve()
// (or a test calls it after adding more); TearDown stops the server and
// joins its thread. For tests of the transport itself, below any route of
// the register.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/http/app.h"

namespace helin::test {

class ServedApp : public ::testing::Test {
 protected:
  // Binds a free loopback port into port_ and returns once the server
  // accepts on it.
  void serve();
  void TearDown() override;
  // A GET of `path` as raw bytes, `extra` being more header lines, each
  // ending in CRLF.
  std::string get_request(const std::string& path, const std::string& extra = "") const;

  App app_;
  std::thread serving_;
  int port_ = -1;
};

}  // namespace helin::test
