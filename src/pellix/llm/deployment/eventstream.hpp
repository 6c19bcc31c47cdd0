// The decoder of AWS event-stream bodies, as Bedrock streams model output: a sequence of
// binary frames, each carrying a JSON payload whose "bytes" member holds one event of the
// provider's own stream in padded standard Base64. It is meant for a complete body, not for
// chunks as they arrive. Pure; any thread.
//
// Frame: total length (4 bytes, big-endian, the whole frame), headers length (4), CRC-32
// of those eight bytes (4), the headers, the payload, and the CRC-32 of everything before
// it (4). Both CRCs are checked, so a frame damaged in transit is refused rather than
// decoded into a wrong event; the headers are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::pellix::llm::eventstream {

// The inner event texts in frame order. The first faulty frame ends decoding with a text
// that begins "bedrock event-stream: " and names the frame's start offset; a frame whose
// payload is a provider error report (no "bytes" member) fails with that report's JSON in
// the text. An empty buffer gives an empty list.
Result<std::vector<std::string>, std::string> decode_frames(std::string_view buffer);

}  // namespace verided::pellix::llm::eventstream
