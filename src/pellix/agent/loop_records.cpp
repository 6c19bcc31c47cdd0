/*
 * Converts loop steps and tool access modes to their fixed names, and shortens text without
 * splitting a UTF-8 character.
 */
#include "pellix/agent/loop_records.hpp"

namespace verided::pellix::agent {

std::string_view name(NextStep step) {
  switch (step) {
    case NextStep::Continue: return "continue";
    case NextStep::Done: return "done";
    case NextStep::Escalate: return "escalate";
  }
  // Reached only if the value matches no enumerator, for example after a cast from an integer.
  return "continue";
}

std::optional<NextStep> next_step_named(std::string_view text) {
  // Matching is exact, so "Done" gives none.
  if (text == "continue") return NextStep::Continue;
  if (text == "done") return NextStep::Done;
  if (text == "escalate") return NextStep::Escalate;
  return std::nullopt;
}

std::string_view ToolAccess::mode_name() const {
  if (std::holds_alternative<None>(mode)) return "none";
  if (std::holds_alternative<Full>(mode)) return "full";
  return "constrained";
}

namespace loop_records {

std::string_view display_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // For the bytes 61 C3 A9 and a limit of 2, `text[2]` is the continuation byte A9, so the cut
  // moves back to 1 and only 61 is kept.
  std::size_t cut = max_bytes;
  // A continuation byte (10xxxxxx) is never the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace loop_records

}  // namespace verided::pellix::agent
