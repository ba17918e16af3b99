#pragma once
// Readable failure messages for the session types.
#include <ostream>

#include "session/session_file.hpp"

namespace zelko {

inline void PrintTo(const StoredCookie& cookie, std::ostream* out) {
  *out << "{value=\"" << cookie.value << "\", path=\"" << cookie.path
       << "\", secure=" << cookie.secure << ", expires=";
  if (cookie.expires) {
    *out << *cookie.expires;
  } else {
    *out << "none";
  }
  *out << "}";
}

}  // namespace zelko
