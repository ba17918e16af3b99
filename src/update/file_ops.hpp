#pragma once
// The file operations that make a new version durable and publish it (syncs and renames),
// behind a seam so a test can make one fail and reach the paths that clean up after it.
// Each returns 0, or -1 with errno set, like the call it stands for.
#include <functional>

#include <stdio.h>
#include <unistd.h>

namespace zelko::update {

struct FileOps {
  std::function<int(int fd)> fsync = [](int fd) { return ::fsync(fd); };
  std::function<int(int from_dir, const char* from, int to_dir, const char* to)> renameat =
      [](int from_dir, const char* from, int to_dir, const char* to) {
        return ::renameat(from_dir, from, to_dir, to);
      };
};

}  // namespace zelko::update
