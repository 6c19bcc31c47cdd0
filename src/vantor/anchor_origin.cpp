/*
 * Converts anchor origins between their stored text and the enum. Decoding goes through the
 * exact-match parser and turns a mismatch into an error that quotes the stored text.
 */
#include "vantor/anchor_origin.hpp"

#include <fmt/format.h>

namespace verided::vantor {

std::optional<AnchorOrigin> parse_anchor_origin(std::string_view text) {
  if (text == "distilled") return AnchorOrigin::Distilled;
  if (text == "hand-authored") return AnchorOrigin::HandAuthored;
  return std::nullopt;
}

// Every value other than HandAuthored reads as "distilled", so a new enumerator needs its own case
// here as well as in parse_anchor_origin.
std::string_view anchor_origin_text(AnchorOrigin origin) {
  return origin == AnchorOrigin::HandAuthored ? "hand-authored" : "distilled";
}

Result<AnchorOrigin, VantorError> decode_anchor_origin(std::string_view anchor_id, std::string_view stored) {
  if (auto origin = parse_anchor_origin(stored)) return *origin;
  return unexpected(VantorError::QueryBuild{
      fmt::format("AccountabilityAnchor `{}`: unrecognized origin `{}` (fail-closed: unknown origin is NOT "
                  "unbacked-sweep-exempt)",
                  anchor_id, stored)});
}

}  // namespace verided::vantor
