// Helpers of the benchmarks: resident memory, the first-load line, medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The middle value of a few timed runs.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A field of this process's /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// Resident memory of this process (VmRSS) in KiB, or -1.
inline long rss_kib() {
  return status_kib("VmRSS");
}

// A step of the start-up timeline in the program's own form (common/log.h), when the program's
// debug records are asked for: what bench/startup_memory.py --timeline reads from the floor.
inline void startup_step(const char* step) {
  const char* level = std::getenv("KESTRAVO_LOG");
  if (!level || std::string(level) != "debug") return;
  const auto now =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch());
  std::fprintf(stderr, "[kestravo debug] start-up: %s at %.3f ms\n", step, now.count());
}

// One line on stdout when the first page load finished: "loaded rss_kib=<VmRSS of this process>".
// With KV_BENCH_SMAPS set, the process's memory map at that moment is copied to that file, and the
// names of its threads to that file plus ".threads" (what is resident above the floor, and why).
inline void report_first_load() {
  if (const char* copy = std::getenv("KV_BENCH_SMAPS")) {
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(copy);
    out << in.rdbuf();
    std::ofstream threads(std::string(copy) + ".threads");
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      threads << comm.rdbuf();
    }
  }
  std::printf("loaded rss_kib=%ld\n", rss_kib());
  std::fflush(stdout);
}
