#pragma once
#include <span>

#include "util/embedded.hpp"

namespace zelko {

// The program: installs the platform services and handlers, builds the application and
// runs the event loop until it ends. Returns the process exit status.
int run(int argc, char** argv, std::span<const EmbeddedFile> web_files,
        std::span<const EmbeddedFile> icon_files);

}  // namespace zelko
