// Masking strategies: how a classified value is shown to a caller whose clearance is
// below the value's field. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::classification {

// The field's strategy, in the order of its codes 0 to 4: None, Hash, Redact, LastFour,
// Encrypt.
using model::MaskingStrategy;

// None the text unchanged; Hash the lower-case hex SHA-256; Redact "[REDACTED]"; LastFour
// one "*" per character but the last four, then those four (four characters or fewer
// unchanged); Encrypt "[ENCRYPTED]". An unknown code masks as Redact.
std::string mask_text(MaskingStrategy strategy, std::string_view text);

// The masked text of a strategy that shows every value alike (Redact, Encrypt and an
// unknown code); nullopt for the others.
std::optional<std::string_view> fixed_mask_text(MaskingStrategy strategy);

// Hash with a salt (an empty one too) is the hex HMAC-SHA-256 keyed by the salt; every
// other case is `mask_text`.
std::string mask_text_salted(MaskingStrategy strategy, std::string_view text,
                         const std::optional<std::string>& salt);

// The value's text masked: a string's own text, any other value's text form.
std::string mask_value_text(MaskingStrategy strategy, const core::Value& value);

// None returns the value; any other strategy returns `mask_value_text` as a string.
core::Value mask_value(MaskingStrategy strategy, const core::Value& value);

}  // namespace verided::vantor::classification
