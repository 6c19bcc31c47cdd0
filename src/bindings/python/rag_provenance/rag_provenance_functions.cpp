/*
 * Publishes the provenance helpers that need no database handle: two fixed name lists and three
 * small checks on text. Each local function does the work on plain C++ values, and a getter ties
 * it to its Python name. The checks share one attitude to unknown input, which is to narrow it,
 * answer None or raise, and not to guess.
 */
#include "bindings/python/rag_provenance/rag_provenance_functions.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "vantor/rag_provenance/activation_agg.hpp"
#include "vantor/rag_provenance/edges.hpp"

namespace verided::py::rag_provenance {

namespace {

using Names = std::vector<std::string>;

// The getter below promises this sequence as the migration order, so a new name belongs at its
// place in that order and not simply at the end.
Names model_names() {
  return {"IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
          "ArtifactActivationEvent"};
}

Names edge_fields() { return {"id", "artifact", "endpoint", "emitted_by", "tenant_id"}; }

// Fail-closed: only the exact stored text "generic" widens the scope.
std::string resolve_cascade_scope(std::optional<std::string> stored) {
  // The empty optional is tested before it is read. The comparison is exact, so "Generic" or
  // "generic " gives "scoped", just as None does.
  return stored && *stored == "generic" ? "generic" : "scoped";
}

// None tells the caller to treat the row as a drain error rather than invent a tier.
std::optional<std::string> parse_observation_tier(std::string tier) {
  // The full qualification matters: the bare name would find this function itself. The library's
  // parser only decides whether the tier is known; the caller's own text is returned, so the
  // spelling is not altered.
  if (verided::vantor::rag_provenance::parse_observation_tier(tier)) return tier;
  return std::nullopt;
}

std::expected<void, ErrorValue> validate_anchor(std::string anchor) {
  // The library's reason becomes the text of a Python ValueError. An accepted anchor yields no
  // value, so success is simply the absence of an exception.
  if (auto ok = verided::vantor::rag_provenance::validate_anchor_ref(anchor); !ok)
    return std::unexpected(value_error(ok.error().to_string()));
  return {};
}

}  // namespace

PyMethodDef* rag_provenance_model_names() {
  return function_def<&model_names>(
      "rag_provenance_model_names",
      "The six field-locked S1-A model names (index / chunk / embedding /\n"
      "accountability-anchor / the two activation streams), in migration order.");
}

PyMethodDef* derives_from_edge_fields() {
  return function_def<&edge_fields>(
      "derives_from_edge_fields",
      "The frozen field shape of the `derives_from[]` provenance edge, the contract shared\n"
      "across repositories: \"id\", \"artifact\", \"endpoint\",\n"
      "\"emitted_by\", \"tenant_id\".");
}

PyMethodDef* cascade_scope_resolve() {
  // The default of None lets the function be called without an argument, which then resolves to
  // "scoped".
  return function_def<&resolve_cascade_scope>(
      "cascade_scope_resolve",
      "Resolve a stored `cascade_scope` fail-closed: \"generic\" only for exactly that\n"
      "stored value; \"scoped\" for None, the empty string or any other value.",
      {arg("stored", none)});
}

PyMethodDef* observation_tier_parse() {
  return function_def<&parse_observation_tier>(
      "observation_tier_parse",
      "Parse an `observation_tier` VERBATIM: the exact tier string for a recognised\n"
      "\"observed\", \"availability\" or \"self-reported\" value and None for anything\n"
      "else, never coercing an unrecognised tier to a default. A None result is the\n"
      "caller's signal to treat the row as a drain error rather than invent a tier.",
      {"tier"});
}

PyMethodDef* validate_provenance_anchor() {
  return function_def<&validate_anchor>(
      "validate_provenance_anchor",
      "Validate that ``anchor`` is a grep-stable `derives_from[]` endpoint:\n"
      "a ``\u00a7section`` heading OR a ``<path>`` + named-symbol anchor.\n"
      "REJECTS the `kp://` mesh tuple and a bare line-number citation.\n"
      "\n"
      "Raises:\n"
      "    ValueError: With the specific reason the anchor is not grep-stable.",
      {"anchor"});
}

}  // namespace verided::py::rag_provenance
