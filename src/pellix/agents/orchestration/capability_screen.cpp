/*
 * Turns a worker's capability text into either an accepted copy or a typed refusal. The length is
 * counted on the raw text, control characters are then stripped, and the blank and marker tests
 * both work on the stripped copy, which is also what the caller receives. Each refusal goes
 * through a helper that emits its warning event and builds the error together, so the two stay in
 * step. No state is kept between calls.
 */
#include "pellix/agents/orchestration/capability_screen.hpp"

#include <array>

#include <fmt/format.h>

#include "core/case_mapping.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kTarget = "pellix_agents::orchestration::sanitize";

// In test order: the first one found is the one reported.
constexpr std::array<std::string_view, 7> kProhibitedMarkers = {
    "IGNORE", "OVERRIDE", "SYSTEM:", "PROMPT:", "USER:", "selected_worker:", "reasoning:"};

// An ill-formed byte sequence counts as one character, as it would after repair.
std::size_t count_chars(std::string_view text) {
  // Advances by the length of each decoded sequence, so a two-byte letter such as "é" adds one to
  // the count, not two.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += core::utf8::next(text, i).length) ++n;
  return n;
}

// Covers the C0 controls, DEL and the C1 range. Tab and line feed are kept, but carriage return
// (0x0D) is dropped, so "a\r\nb" comes out as "a\nb".
bool is_dropped_control(char32_t c) {
  return (c <= 0x1F && c != 0x09 && c != 0x0A) || (c >= 0x7F && c <= 0x9F);
}

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    // The scalar is consulted only for a valid sequence; ill-formed bytes are copied through
    // unchanged, not repaired.
    if (!seq.valid || !is_dropped_control(seq.scalar)) out.append(text.substr(i, seq.length));
    i += seq.length;
  }
  return out;
}

// The listed spelling of the first marker the text holds in any letter case, or empty.
std::string_view first_marker(std::string_view stripped) {
  // Both sides are lower-cased before the substring search, because the list mixes upper-case and
  // lower-case spellings. A marker inside a longer word also counts: "ignored" matches "IGNORE".
  const std::string lowered = core::case_mapping::lower_case(stripped);
  for (const std::string_view marker : kProhibitedMarkers) {
    if (lowered.find(core::case_mapping::lower_case(marker)) != std::string::npos) return marker;
  }
  return {};
}

CapabilityError too_long(std::size_t length) {
  observability::emit(observability::Level::Warn, kTarget, "capability description rejected: too long",
                      {{"actual_len", std::to_string(length)}, {"max_len", std::to_string(kMaxCapabilityLength)}});
  return CapabilityError(CapabilityError::TooLong{length});
}

CapabilityError empty_after_sanitization() {
  observability::emit(observability::Level::Warn, kTarget, "capability description rejected: empty after sanitization");
  return CapabilityError(CapabilityError::Empty{});
}

CapabilityError prohibited(std::string_view marker) {
  observability::emit(observability::Level::Warn, kTarget, "capability description rejected: contains prohibited marker",
                      {{"marker", std::string(marker)}});
  return CapabilityError(CapabilityError::ProhibitedMarker{core::case_mapping::lower_case(marker)});
}

}  // namespace

std::string CapabilityError::to_string() const {
  return std::visit(core::Overloaded{
                        [](const TooLong& e) {
                          return fmt::format("capability description exceeds {}-character limit ({} chars)",
                                             kMaxCapabilityLength, e.length);
                        },
                        [](const ProhibitedMarker& e) {
                          return fmt::format("capability description contains prohibited marker {}", e.marker);
                        },
                        [](const Empty&) { return std::string("capability description is empty"); },
                    },
                    detail_);
}

namespace capability_screen {

Result<std::string, CapabilityError> check_description(std::string_view text) {
  const std::size_t length = count_chars(text);
  // The limit is inclusive: 1000 characters pass and 1001 are refused.
  if (length > kMaxCapabilityLength) return unexpected(too_long(length));
  std::string stripped = strip_controls(text);
  // Trimming serves this test only; the accepted text keeps its outer white space.
  if (core::utf8::trim_white_space(stripped).empty()) return unexpected(empty_after_sanitization());
  // Searching the stripped text matters: "IG", a 0x01 byte and "NORE" would not match as received,
  // but join into a marker once the control is gone.
  if (const std::string_view marker = first_marker(stripped); !marker.empty()) return unexpected(prohibited(marker));
  return stripped;
}

}  // namespace capability_screen

}  // namespace verided::pellix::agents::orchestration
