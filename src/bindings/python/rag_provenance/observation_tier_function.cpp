/*
 * Lets Python check a tier string against the tiers the native parser knows. The text goes through
 * the parser and back out through the tier's own text form.
 */
#include "bindings/python/rag_provenance/observation_tier_function.hpp"

#include <optional>
#include <string>

#include "bindings/python/frame/module_ops.hpp"
#include "vantor/rag_provenance/observation_tier.hpp"

namespace verided::py::rag_provenance {

namespace {

std::optional<std::string> parse_tier(std::string_view tier) {
  const auto parsed = vantor::rag_provenance::parse_observation_tier(tier);
  // An unknown tier is an ordinary None, not an exception, so callers have to test the result.
  if (!parsed) return std::nullopt;
  // Built from the parsed tier, not copied from the argument.
  return std::string(vantor::rag_provenance::observation_tier_text(*parsed));
}

}  // namespace

PyMethodDef* observation_tier_parse() {
  return function_def<&parse_tier>(
      "observation_tier_parse",
      "Parses an ``observation_tier`` VERBATIM.\n"
      "\n"
      "Returns the exact tier string for a recognised \"observed\", \"availability\" or\n"
      "\"self-reported\" value and None for anything else (no trimming, no case folding):\n"
      "an unrecognised tier is never coerced to a default. A None result is the caller's\n"
      "signal to treat the row as a drain error rather than invent a tier.",
      {"tier"});
}

}  // namespace verided::py::rag_provenance
