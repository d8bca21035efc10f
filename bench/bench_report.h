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

// Resident memory of this process (VmRSS) in KiB, or -1.
inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  long rss = -1;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
  return rss;
}

// One line on stdout when the first page load finished: "loaded rss_kib=<VmRSS of this process>".
inline void report_first_load() {
  std::printf("loaded rss_kib=%ld\n", rss_kib());
  std::fflush(stdout);
}
