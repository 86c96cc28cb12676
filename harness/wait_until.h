// Waiting on a state another thread or process makes, with a time-out, for
// tests that must act only once a call is under way: never a sleep of a
// guessed length.
//
//   ASSERT_TRUE(vnh::test::wait_until([&] { return sleeping() > 0; }));
//
// Header-only (library `wait-until`).
#pragma once

#include <chrono>
#include <thread>

namespace vnh::test {

// Long enough for the slowest sanitizer build on a loaded machine: a wait
// that reaches it means the state never came.
inline constexpr int kGenerousWaitMs = 30000;

// Polls every 10 ms until pred() holds or timeout_ms has passed; whether it
// held.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = kGenerousWaitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vnh::test
