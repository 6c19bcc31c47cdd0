// The argument and result forms the orchestration governance classes share: agent ids in
// any accepted UUID text, times as RFC 3339 text with "+00:00", clearance level names, and
// seconds turned into durations.
//
// Thread safety: pure functions; the ErrorValues they make are raised later under the
// interpreter lock.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bindings/python/frame/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/governance/clearance.hpp"

namespace verided::py::orchestration {

// A UUID in simple, hyphenated, braced or URN text, either case; ValueError "invalid UUID: ..."
// otherwise.
std::expected<core::Uuid, ErrorValue> uuid_arg(std::string_view text);
std::expected<std::optional<core::Uuid>, ErrorValue> optional_uuid_arg(const std::optional<std::string>& text);

// 36-character lower-case hyphenated text.
std::string uuid_text(const core::Uuid& id);
std::optional<std::string> uuid_text(const std::optional<core::Uuid>& id);

// "2024-01-02T03:04:05.250+00:00", 0, 3, 6 or 9 fraction digits.
std::string time_text(core::UtcNanos at);

// The level of a name after full lower-casing (no trimming): "public", "restricted",
// "confidential", "secret", "top_secret" or "topsecret"; ValueError "unknown clearance level:
// '{}'" quoting the text as given.
std::expected<::verided::pellix::agents::ClearanceLevel, ErrorValue> clearance_arg(std::string_view text);

// "Public", "Restricted", "Confidential", "Secret", "TopSecret".
std::string_view clearance_printed_name(::verided::pellix::agents::ClearanceLevel level);

// Seconds as a duration to the nearest nanosecond: refused with ValueError "{name} must be a
// finite, non-negative duration value representable as a Duration (got {secs})" when
// negative, not finite or 2^64 seconds and more. Durations beyond what nanosecond ticks hold
// (about 292 years) saturate there.
std::expected<std::chrono::nanoseconds, ErrorValue> duration_arg(std::string_view name, double secs);

// The seconds of a duration as a float.
double duration_seconds(std::chrono::nanoseconds d);

inline std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// The position of a name among `names` after full Unicode lower-casing of `text` (no
// trimming); none when it names none of them.
std::optional<std::size_t> lowered_choice(std::string_view text, std::span<const std::string_view> names);

// The same, refused with ValueError "unknown {kind}: '{text}'" quoting the text as given.
std::expected<std::size_t, ErrorValue> named_choice_arg(std::string_view text, std::span<const std::string_view> names,
                                                        std::string_view kind);

}  // namespace verided::py::orchestration
