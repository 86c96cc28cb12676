// What a process holds, read from /proc: a number field of its status
// ("VmRSS", "Threads"), its open descriptors and the files behind them,
// its resident size once it has settled, and the processor time its
// threads have used. For the tests and benchmarks that
// watch the agent's resources (library `agent-process`).
//
//   long threads = vnh::test::status_field(agent.pid(), "Threads");
//   long rss_kb = vnh::test::settled_rss_kb(agent.pid());
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vnh::test {

// A number field of /proc/<pid>/status ("VmRSS" in KiB, "Threads"); -1 when
// the process or the field is not there.
inline long status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// The process's open descriptors; -1 when /proc does not show them.
inline long open_fd_count(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  long count = 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count;
}

// Calls fn(target, bytes) for every file the process holds open: the path
// its descriptor names (" (deleted)" after it for a file without a name
// any more) and its size.
template <typename Fn>
void each_open_file(pid_t pid, Fn fn) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    struct stat st {};
    if (!ec && stat(entry.path().c_str(), &st) == 0) fn(target, static_cast<uint64_t>(st.st_size));
  }
}

// Bytes of the files the process holds open that have no name any more
// (temporary files among them).
inline uint64_t unlinked_file_bytes(pid_t pid) {
  uint64_t bytes = 0;
  each_open_file(pid, [&](const std::string& target, uint64_t size) {
    if (target.ends_with(" (deleted)")) bytes += size;
  });
  return bytes;
}

// VmRSS in KiB once two readings `interval` apart differ by at most 1%, or
// the last reading after about 10 s.
inline long settled_rss_kb(pid_t pid,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(300)) {
  const long readings = 10000 / interval.count();
  long last = status_field(pid, "VmRSS");
  for (long i = 0; i < readings; ++i) {
    std::this_thread::sleep_for(interval);
    const long now = status_field(pid, "VmRSS");
    if (std::labs(now - last) * 100 <= last) return now;
    last = now;
  }
  return last;
}

// Processor time every thread of the process has used so far, in ns (the
// first field of each thread's schedstat); 0 when /proc does not show it.
inline int64_t threads_cpu_ns(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  int64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    int64_t ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(dir);
  return total;
}

}  // namespace vnh::test
