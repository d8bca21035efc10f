// Standard error of this process while the object lives, readable at any time. The shell logs a
// call it refuses in silence, and a notification that could not be shown, there: that line is the
// event a test waits for before it checks that nothing else came.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kv::testing {

class StderrLog {
 public:
  StderrLog() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StderrLog() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  // How often `line` has been written so far.
  std::size_t count(std::string_view line) const {
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fileno(file_), chunk, sizeof chunk, at);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
    return found;
  }

 private:
  std::FILE* file_;
  int saved_;
};

}  // namespace kv::testing
