// Standard error of this process while the object lives, readable at any time. The shell logs a
// call it refuses in silence, and a notification that could not be shown, there: that line is the
// event a test waits for before it checks that nothing else came.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/system.h"

namespace kv::testing {

class StderrLog {
 public:
  StderrLog()
      : dir_(make_temp_dir("kv-stderr-")),
        path_(dir_ / "stderr"),
        file_(std::fopen(path_.string().c_str(), "w+b")),
        saved_(dup(2)) {
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StderrLog() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  // How often `line` has been written so far.
  std::size_t count(std::string_view line) const {
    std::string text;
    char chunk[4096];
    // Read through a second stream of the same file: the writer's position stays where it is.
    std::fflush(file_);
    for (std::size_t at = 0;;) {
      std::FILE* reader = std::fopen(path_.string().c_str(), "rb");
      if (!reader) break;
      std::fseek(reader, static_cast<long>(at), SEEK_SET);
      const std::size_t n = std::fread(chunk, 1, sizeof chunk, reader);
      std::fclose(reader);
      if (n == 0) break;
      text.append(chunk, n);
      at += n;
    }
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
    return found;
  }

 private:
  std::filesystem::path dir_, path_;
  std::FILE* file_;
  int saved_;
};

}  // namespace kv::testing
