/*
 * Matches purpose texts exactly, case included, and clears hand-off state while raising its
 * generation under the same lock, so no other holder sees one without the other.
 */
#include "session/handoff_state.hpp"

namespace zelko {

std::optional<HandoffPurpose> parse_handoff_purpose(std::string_view text) {
  if (text == "sign-in") return HandoffPurpose::SignIn;
  if (text == "prove") return HandoffPurpose::Prove;
  if (text == "register") return HandoffPurpose::Register;
  return std::nullopt;
}

void HandoffState::drop_pending() {
  std::lock_guard lock(mutex);
  pending.reset();
  ++pending_generation;
}

void HandoffState::clear_late_added() {
  std::lock_guard lock(mutex);
  late_added.clear();
  ++late_generation;
}

}  // namespace zelko
