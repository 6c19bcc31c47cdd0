/*
 * Exposes challenge creation, four score calculations and an article suggestion as module-level
 * Python functions. Each has an implementation in `vrix_functions_ops` that calls the native
 * protocol code and converts its result, and a builder further down that ties it to a Python name,
 * a doc text and parameter names. Failures travel back as an ErrorValue, made either from a native
 * result or from the exception pending in the interpreter.
 */
#include "bindings/python/vrix/vrix_functions.hpp"

#include <cstdint>
#include <expected>
#include <string>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/vrix/vrix_compliance_values.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "vrix/keys.hpp"
#include "vrix/nonce_tracker.hpp"
#include "vrix/trust_scores.hpp"

namespace verided::py::vrix {

namespace vrix_functions_ops {

std::expected<PyRef, ErrorValue> create_challenge(std::string verifier_id) {
  // A native failure takes the typed mapping here, so Python sees a class of the VrixError family
  // and not a ValueError.
  auto challenge = typed(native::create_challenge(std::move(verifier_id)));
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  PyRef dict = DictBuilder()
                   .add("nonce", native::keys::to_hex(std::span<const std::uint8_t>(challenge->nonce)))
                   .add("timestamp", instant_text(challenge->created_at))
                   .add("verifier_id", challenge->verifier_id)
                   .finish();
  // The chained `add` calls are not checked one by one; a null from `finish` is the sign that
  // building the dict failed.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// An unknown posture raises ValueError quoting the input instead of yielding a score, so a
// misspelt name cannot pass for a low one.
std::expected<int, ErrorValue> posture_score(std::string posture) {
  auto score = native::posture_score(posture);
  if (!score) return std::unexpected(value_error("unknown VRIX posture: '" + posture + "'"));
  return *score;
}

int chain_depth_score(CountArg<std::uint64_t> depth) { return native::chain_depth_score(depth); }

int constraint_coverage_score(std::uint64_t dimensions_present) {
  return native::constraint_coverage_score(dimensions_present);
}

int track_record_score(CountArg<std::uint64_t> anchor_count, CountArg<std::uint64_t> chain_age_days) {
  return native::track_record_score(anchor_count, chain_age_days);
}

std::expected<PyRef, ErrorValue> suggest_articles(BoolArg has_financial, BoolArg has_human_oversight,
                                                  BoolArg has_data_access, BoolArg has_transparency_log) {
  const auto articles = native::compliance::suggest_eu_ai_act_articles(has_financial, has_human_oversight,
                                                                       has_data_access, has_transparency_log);
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto article : articles) {
    // The cast carries the number over unchanged, so EuAiActArticle must number its articles as
    // the native enumeration does.
    PyRef item = eu_ai_act_article_object(static_cast<EuAiActArticle>(article));
    // `PyList_Append` takes a reference of its own, so `item` still releases its one at the end of
    // each pass. On failure `list` drops the partly filled list and the caller gets only the
    // error.
    if (!item || PyList_Append(list.get(), item.get()) != 0) return std::unexpected(pending_error());
  }
  return list;
}

}  // namespace vrix_functions_ops

PyMethodDef* vrix_create_challenge() {
  using namespace vrix_functions_ops;
  return function_def<&create_challenge>(
      "vrix_create_challenge",
      "Creates a new challenge for agent authentication.\n"
      "\n"
      "Returns a dict with nonce (hex), timestamp, and verifier_id.",
      {"verifier_id"});
}

PyMethodDef* vrix_posture_score() {
  using namespace vrix_functions_ops;
  return function_def<&posture_score>("vrix_posture_score",
                                      "Computes a posture score (0-100) from a VRIX posture string.", {"posture"});
}

PyMethodDef* vrix_chain_depth_score() {
  using namespace vrix_functions_ops;
  return function_def<&chain_depth_score>("vrix_chain_depth_score", "Computes a chain depth score (0-100).",
                                          {"depth"});
}

PyMethodDef* vrix_constraint_coverage_score() {
  using namespace vrix_functions_ops;
  return function_def<&constraint_coverage_score>("vrix_constraint_coverage_score",
                                                  "Computes a constraint coverage score (0-100).",
                                                  {"dimensions_present"});
}

PyMethodDef* vrix_track_record_score() {
  using namespace vrix_functions_ops;
  // Both parameters have the same type, so swapping the two names would still compile and would
  // score the anchor count as the age.
  return function_def<&track_record_score>("vrix_track_record_score", "Computes a track record score (0-100).",
                                           {"anchor_count", "chain_age_days"});
}

PyMethodDef* vrix_suggest_eu_ai_act_articles() {
  using namespace vrix_functions_ops;
  // The four flags default to false, so a Python caller names just those that apply. Keep the
  // names in the parameter order of `suggest_articles`: the types are identical, and the compiler
  // would not notice a swap.
  return function_def<&suggest_articles>("vrix_suggest_eu_ai_act_articles",
                                         "Suggests EU AI Act articles based on constraint coverage.",
                                         {arg("has_financial", false), arg("has_human_oversight", false),
                                          arg("has_data_access", false), arg("has_transparency_log", false)});
}

}  // namespace verided::py::vrix
