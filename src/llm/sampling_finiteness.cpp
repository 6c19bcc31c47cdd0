/*
 * Turns a finite sampling value into JSON and any other into one warning and an empty result, on
 * which the caller has to leave the member out.
 */
#include "llm/sampling_finiteness.hpp"

#include <cmath>

#include "core/text_forms.hpp"
#include "observability/diag.hpp"

namespace verided::llm::sampling_finiteness {

std::optional<core::json::Json> finite_sampling_number(std::string_view field,
                                                       std::string_view model, double value) {
  if (std::isfinite(value)) return core::json::Json(value);
  namespace diag = observability;
  // The value goes into the event as text, since JSON numbers have no form for NaN or infinity.
  diag::emit(diag::Level::Warn, kTarget, kDroppedEvent,
             {{"field", std::string(field)},
              {"model", std::string(model)},
              {"value", core::text_forms::float_display(value)}});
  return std::nullopt;
}

}  // namespace verided::llm::sampling_finiteness
