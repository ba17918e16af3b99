#pragma once
// The system URL opener: hands an address to the user's default handler for it.
#include <functional>
#include <string>
#include <vector>

#include "platform/status.hpp"

namespace zelko::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Main thread. Does not wait for the opened application; `done` gets the outcome.
  virtual void open_uri(const std::string& uri, std::function<void(Status)> done) = 0;
};

}  // namespace zelko::platform
