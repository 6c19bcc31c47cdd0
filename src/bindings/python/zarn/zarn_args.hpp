// What the governance classes do with their arguments before the engine sees them: the
// role-address check, the readers of zone, posture and classification names, the context
// dict, the request-time text, and the one way an engine failure becomes a Python error.
// The decisions themselves stay with the engine.
//
// Thread safety: pure functions, except where a Python error is made (interpreter lock).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "governance/enums.hpp"
#include "governance/errors.hpp"
#include "governance/verdict.hpp"

namespace verided::py::zarn {

// Validates a role-address text before it reaches the engine: not empty, no NUL, at most
// 1024 bytes, only A-Z a-z 0-9 _ : . / -. Each refusal is a ValueError led by `name`.
Result<void, ErrorValue> parse_address_arg(std::string_view name, std::string_view text);

// The name readers: full Unicode lower-casing first, then the accepted spellings; the
// refusal is a ValueError quoting the text as given.
Result<governance::GradientZone, ErrorValue> parse_gradient_zone(std::string_view text);
Result<governance::TrustPostureLevel, ErrorValue> parse_posture_level(std::string_view text);
Result<governance::ClassificationLevel, ErrorValue> parse_classification_level(std::string_view text);

// The context argument of a verification: a key-ordered map, NaN and infinities kept (the
// engine judges them).
governance::NumericContext numeric_context(const std::optional<std::map<std::string, AmountArg>>& context);

// The request time of an access check: absent, or RFC 3339 text read into UTC; a text
// that does not read is a ValueError naming the reader's reason.
Result<std::optional<core::UtcNanos>, ErrorValue> request_time(const std::optional<std::string>& now);

// An instant as the getters show it: RFC 3339 with "+00:00", a fraction only when needed.
std::string instant_text(core::UtcNanos at);

// An engine failure as Python sees it: RuntimeError with the error's display text.
ErrorValue engine_error(const governance::ZarnError& error);

// "true" / "false", as the reprs write booleans.
inline const char* bool_word(bool value) { return value ? "true" : "false"; }

}  // namespace verided::py::zarn
