#pragma once
// Waiting in tests without fixed sleeps: poll a condition until it holds or a deadline
// passes. The deadline is generous on purpose; a passing test returns as soon as the
// condition holds.

#include <chrono>
#include <thread>

namespace tessaly::test {

/** Polls done() every few milliseconds until it returns true or limit has passed;
 *  returns done()'s last answer. */
template <class Predicate>
bool WaitFor(Predicate&& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace tessaly::test
