// The one deadline of the tests: every wait on a condition, every time-out
// of a test's own HTTP client or raw connection, every wait for a child
// process. A wait ends as soon as its condition holds, so the deadline is
// generous; it only bounds how long a failing test hangs. It grows with how
// slowly the tests may run: several times under a sanitizer, and by the
// factor HELIN_TEST_TIME_SCALE names for a crowded machine.
#pragma once

#include <chrono>
#include <functional>

namespace httplib {
class Client;
}

namespace helin::test {

// How many times slower than a plain build on an idle machine these tests
// may run: the build's own factor (3 under AddressSanitizer, 5 under
// ThreadSanitizer) times HELIN_TEST_TIME_SCALE (a number above 0; 1 when it
// is unset or not a number).
double time_scale();

// 60 s times time_scale(), fixed for the process at its first use.
std::chrono::milliseconds deadline();
// The same in milliseconds, for Qt's waits.
int deadline_ms();

// `d` times time_scale(): the slack a timed assertion allows for
// scheduling, where the time it tests is a real limit of the system.
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// Asks `done` every `step` until it holds or `give_up` passes; answers
// whether it held. The wait of a test without an event loop (the client
// tests' wait_until serves those with one); a step of 0 only yields.
bool poll_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point give_up,
                std::chrono::milliseconds step = std::chrono::milliseconds(10));
// The same with the deadline from now.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(10));

// Gives `client` the deadline as its connect, read and write time-outs
// (cpp-httplib's own are 5 s for a read or a write).
void give_deadline(httplib::Client& client);

}  // namespace helin::test
