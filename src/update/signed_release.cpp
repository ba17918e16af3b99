/*
 * Ties a verified trusted comment to one version and platform. It builds the exact texts expected
 * for them and compares, so nothing has to be parsed out of the comment.
 */
#include "update/signed_release.hpp"

namespace zelko::update {

std::string archive_name(std::string_view version, std::string_view platform) {
  return std::string(kProgramName) + "-" + std::string(version) + "-" + std::string(platform) +
         ".tar.gz";
}

bool signed_for(std::string_view trusted_comment, std::string_view version,
                std::string_view platform) {
  if (version.empty() || platform.empty()) return false;
  const std::string plain =
      std::string(kProgramName) + " " + std::string(version) + " " + std::string(platform);
  if (trusted_comment == plain) return true;

  // minisign's form: tab-separated fields, exactly one of them the file's name.
  constexpr std::string_view kFileField = "file:";
  const std::string archive = archive_name(version, platform);
  // Counting the file fields refuses a comment with two of them, even if one matches.
  int files = 0;
  bool named = false;
  while (true) {
    const auto tab = trusted_comment.find('\t');
    // Without a further tab, `substr` takes the rest, so the last field is examined before the
    // loop ends.
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kFileField)) {
      ++files;
      named = field.substr(kFileField.size()) == archive;
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return files == 1 && named;
}

}  // namespace zelko::update
