#pragma once
#include "platform/opener.hpp"

namespace zelko::platform::gtk {

// Opens addresses with the user's default handler through GIO, which reports errors
// (unlike the show-URI helpers, which drop them).
class GioOpener final : public Opener {
 public:
  void open_uri(const std::string& uri, std::function<void(Status)> done) override;
};

}  // namespace zelko::platform::gtk
