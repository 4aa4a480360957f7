// The pool of the pages' blocking calls: one call held by a slow server
// does not hold back the next, on a PC with a single core as on any other.
#include "client/net/worker.h"

#include <QObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <string>

#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

TEST(WorkerPool, ACallHeldBackDoesNotHoldBackTheNextOnOneCore) {
  // The global pool as Qt sizes it for a process pinned to one core.
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  test::Gate slow;
  QObject page;
  std::string first, second;
  run_in_worker(
      &page, [hold = slow.hold()] { hold(); return std::string("slow"); }, [&](std::string r) { first = r; }, {});
  ASSERT_TRUE(test::wait_until([&] { return slow.reached(); }));
  run_in_worker(&page, [] { return std::string("quick"); }, [&](std::string r) { second = r; }, {});
  EXPECT_TRUE(test::wait_until([&] { return second == "quick"; })) << "waited for the held call";
  EXPECT_TRUE(first.empty());
  slow.open();
  EXPECT_TRUE(test::wait_until([&] { return first == "slow"; }));
}

}  // namespace
}  // namespace helin::client
