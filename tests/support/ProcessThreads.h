// The threads of the test process as the kernel lists them in
// /proc/self/task: how many there are, and their names.
//
// A thread is listed from the moment its creation returns. A joined thread
// may stay listed for a moment after the join returns (the kernel wakes the
// joiner before it reaps the task), so counts that should fall are waited
// for, within a bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace process_threads {

inline std::vector<std::string> Names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended while the folder was read has no name to give.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

inline int Count() {
  return static_cast<int>(Names().size());
}

inline int Named(const std::string& name) {
  int n = 0;
  for (const std::string& found : Names()) n += found == name ? 1 : 0;
  return n;
}

// Waits (at most five seconds) until counting gives expected; returns the
// last count.
template <typename Counting>
int Settle(Counting counting, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = counting();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = counting();
  }
  return n;
}

inline int SettleCount(int expected) {
  return Settle(Count, expected);
}

// Sanitizers start a helper thread of their own with the process's first
// thread; starting and joining one thread first keeps it out of the counts.
inline void StartSanitizerHelpers() {
  std::thread([] {}).join();
}

}  // namespace process_threads
