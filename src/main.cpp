#include "app/run.hpp"

extern const zelko::EmbeddedFile zelko_web_files[];
extern const std::size_t zelko_web_files_count;
extern const zelko::EmbeddedFile zelko_icon_files[];
extern const std::size_t zelko_icon_files_count;

int main(int argc, char** argv) {
  return zelko::run(argc, argv, {zelko_web_files, zelko_web_files_count},
                    {zelko_icon_files, zelko_icon_files_count});
}
