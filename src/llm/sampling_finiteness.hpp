// The guard that keeps NaN and infinite sampling values out of request bodies: a provider
// would refuse the body or, worse, read the value its own way. The value is dropped, not
// refused, and a warning names the field, the model and the value. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::llm::sampling_finiteness {

// The diagnostic target and message of a dropped value.
inline constexpr std::string_view kTarget = "verided_pellix::llm::sampling_finiteness";
inline constexpr std::string_view kDroppedEvent = "pellix.llm.non_finite_sampling_field_dropped";

// `value` as a JSON float when it is finite; otherwise nothing, after one warning event with
// the fields `field`, `model` and `value`.
std::optional<core::json::Json> finite_sampling_number(std::string_view field,
                                                       std::string_view model, double value);

}  // namespace verided::llm::sampling_finiteness
