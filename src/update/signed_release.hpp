#pragma once
// What a release's signature vouches for. The manifest is not signed, so the version and
// platform it claims for an archive are believed only when the signature's trusted comment
// (covered by its global signature) names the same ones, in either form:
//   "zelko-desktop 0.2.17 linux-x86_64"                       (scripts/package.sh signs so)
//   "timestamp:1797707793\tfile:zelko-desktop-0.2.17-linux-x86_64.tar.gz\thashed"
// the second being minisign's own comment, whose file field is the archive's name.
#include <string>
#include <string_view>

namespace zelko::update {

inline constexpr std::string_view kProgramName = "zelko-desktop";

// The name of the user-install archive of a version, as packaging lays it out.
std::string archive_name(std::string_view version, std::string_view platform);

// Whether a verified trusted comment names exactly this version and platform.
bool signed_for(std::string_view trusted_comment, std::string_view version,
                std::string_view platform);

}  // namespace zelko::update
