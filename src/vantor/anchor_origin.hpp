// The origin of an accountability anchor: distilled from a source document, or written by
// hand (exempt from the unbacked-anchor sweep). Read fail-closed: a text naming neither
// origin is refused, never taken for one. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor {

enum class AnchorOrigin : unsigned char { Distilled, HandAuthored };

// Exactly "distilled" or "hand-authored" (byte for byte, no trimming); else none.
std::optional<AnchorOrigin> parse_anchor_origin(std::string_view text);
// "distilled" or "hand-authored".
std::string_view anchor_origin_text(AnchorOrigin origin);

// The origin column of a stored anchor row; an unrecognised text refuses the row with
// QueryBuild naming the anchor's id and the stored text.
Result<AnchorOrigin, VantorError> decode_anchor_origin(std::string_view anchor_id, std::string_view stored);

}  // namespace verided::vantor
