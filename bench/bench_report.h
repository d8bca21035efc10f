// Helpers of the benchmarks: resident memory, the first-load line, medians.
#pragma once

#include <algorithm>
#include <cstdio>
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

// One line on stdout when the first page load finished: "loaded rss_kib=<VmRSS of this process>".
inline void report_first_load() {
  std::printf("loaded rss_kib=%ld\n", rss_kib());
  std::fflush(stdout);
}
