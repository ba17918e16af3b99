#pragma once
// The program's log written to a file in a fresh folder for as long as this lives, then
// back to standard output.
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace zelko::testing {

class LogCapture {
 public:
  LogCapture() {
    if (!log::init({.dir = dir_ / "logs", .to_stdout = false}))
      throw std::runtime_error("the log could not be set up");
  }
  ~LogCapture() { (void)log::init(log::Options{}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() const {
    log::flush();
    return read_file(dir_ / "logs" / "zelko-desktop.log");
  }

 private:
  TempDir dir_;
};

}  // namespace zelko::testing
