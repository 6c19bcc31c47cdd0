/*
 * Gives Python three enumerations and a record of trust-score weights. An enumeration value holds
 * nothing but a small code, which picks its name from a constant table for the repr and is what
 * equality compares; the class definitions at the end bind one factory to each code. Weights
 * arrive as doubles and are narrowed to 32-bit floats on construction, so the sum check and the
 * repr both work on the narrowed values. The functions share no mutable state and need no order of
 * calls.
 */
#include "bindings/python/vrix/vrix_compliance_values.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace verided::py::vrix {

namespace vrix_compliance_values_ops {

// Indexed by code, so the order must match `EuAiActArticle` and not the article numbers: code 5 is
// Article52 and code 6 is Article11. Sorting this table would still compile but would print wrong
// names.
constexpr std::array<std::string_view, 8> kArticleNames{"Article6",  "Article9",  "Article13", "Article14",
                                                        "Article15", "Article52", "Article11", "Article69"};
// The position must match the code of the factory bound below: `tool_misuse` makes code 3, and
// entry 3 here is "ToolMisuse".
constexpr std::array<std::string_view, 10> kOwaspNames{"ExcessiveAgency",
                                                       "PromptInjection",
                                                       "InsecureOutputHandling",
                                                       "ToolMisuse",
                                                       "InsufficientAccessControl",
                                                       "InadequateLogging",
                                                       "DataExfiltration",
                                                       "SupplyChainVulnerability",
                                                       "ModelDenialOfService",
                                                       "OverRelianceOnAgent"};
// Position is the code here too, and must agree with the factory list of `VrixRotationStatus`.
constexpr std::array<std::string_view, 4> kRotationNames{"Prepared", "Committed", "Finalized", "Cancelled"};

// The code is a template argument so that each value gets its own function without parameters,
// whose address can be bound as a static method.
template <class T, std::uint8_t Code>
T make() {
  return T{Code};
}

// Both sides have the same type, so an article and a rotation status that share code 0 are never
// compared here.
template <class T>
bool same_code(const T& a, const T& b) {
  return a.code == b.code;
}

// The lookup has no bounds check and relies on the code being below the table's size; the
// factories bound below pass 0 to 7.
std::string article_repr(const PyEuAiActArticle& self) {
  return fmt::format("VrixEuAiActArticle.{}", kArticleNames[self.code]);
}
std::string owasp_repr(const PyOwaspAgenticItem& self) {
  return fmt::format("VrixOwaspAgenticItem.{}", kOwaspNames[self.code]);
}
std::string rotation_repr(const PyRotationStatus& self) {
  return fmt::format("VrixRotationStatus.{}", kRotationNames[self.code]);
}

// The shortest positional digits that read back as the same 32-bit float ("0.25", "0").
std::string weight_text(float weight) {
  // Handled before the conversion because `std::to_chars` may write a sign and lower case for NaN,
  // and the text here is always "NaN".
  if (std::isnan(weight)) return "NaN";
  if (std::isinf(weight)) return weight > 0 ? "inf" : "-inf";
  // Enough for any finite float in positional form: the largest has 39 integer digits, and the
  // smallest positive one, 1e-45, takes 47 characters.
  char buffer[64];
  // The fixed format rules out exponents, so 1e-7 becomes "0.0000001". No terminator is written,
  // which is why the string is built from the range up to `end`.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, weight, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", weight);
}

// Neither the range nor the sum is checked here; weights that add up to 2 still make an object,
// and `is_valid` reports on them when asked.
PyTrustScoreConfig new_config(double posture_weight, double chain_depth_weight, double constraint_coverage_weight,
                              double track_record_weight, double reasoning_weight) {
  return PyTrustScoreConfig{static_cast<float>(posture_weight), static_cast<float>(chain_depth_weight),
                            static_cast<float>(constraint_coverage_weight), static_cast<float>(track_record_weight),
                            static_cast<float>(reasoning_weight)};
}

// The labels are shorter than the constructor's parameter names, so the text is not a call that
// can be evaluated. The defaults print as posture=0.25, chain=0.25, constraint=0.25, track=0.25,
// reasoning=0.
std::string config_repr(const PyTrustScoreConfig& self) {
  return fmt::format("VrixTrustScoreConfig(posture={}, chain={}, constraint={}, track={}, reasoning={})",
                     weight_text(self.posture_weight), weight_text(self.chain_depth_weight),
                     weight_text(self.constraint_coverage_weight), weight_text(self.track_record_weight),
                     weight_text(self.reasoning_weight));
}

}  // namespace vrix_compliance_values_ops

// The enumerators have the same numbers as the codes, so the cast is the whole mapping.
PyRef eu_ai_act_article_object(EuAiActArticle article) {
  return PyRef::steal(ToPython<PyEuAiActArticle>::convert(PyEuAiActArticle{static_cast<std::uint8_t>(article)}));
}

bool weights_sum_to_one(const PyTrustScoreConfig& c) {
  // The defaults give 0.25 four times plus 0, exactly 1.0, and pass; raising the last weight to
  // 0.25 gives 1.25 and fails. Only the sum counts, not the range of a single weight.
  const float sum =
      c.posture_weight + c.chain_depth_weight + c.constraint_coverage_weight + c.track_record_weight + c.reasoning_weight;
  return std::fabs(sum - 1.0F) <= 0.01F;  // false for NaN
}

}  // namespace verided::py::vrix

namespace verided::py {

// The number in each `make` is an index into `kArticleNames`, so `article11` is 6. A new article
// needs the enumerator, the table entry and the factory added together.
ClassDef<vrix::PyEuAiActArticle> PyClass<vrix::PyEuAiActArticle>::define() {
  using namespace vrix;
  using namespace vrix::vrix_compliance_values_ops;
  using A = PyEuAiActArticle;
  return ClassDef<A>("VrixEuAiActArticle", "EU AI Act articles relevant to agentic AI systems.")
      .static_method<&make<A, 0>>("article6", "")
      .static_method<&make<A, 1>>("article9", "")
      .static_method<&make<A, 2>>("article13", "")
      .static_method<&make<A, 3>>("article14", "")
      .static_method<&make<A, 4>>("article15", "")
      .static_method<&make<A, 5>>("article52", "")
      .static_method<&make<A, 6>>("article11", "")
      .static_method<&make<A, 7>>("article69", "")
      .repr<&article_repr>()
      .equality<&same_code<A>>();
}

// Python calls use snake case while the repr uses the table's spelling: `excessive_agency()`
// prints as VrixOwaspAgenticItem.ExcessiveAgency.
ClassDef<vrix::PyOwaspAgenticItem> PyClass<vrix::PyOwaspAgenticItem>::define() {
  using namespace vrix;
  using namespace vrix::vrix_compliance_values_ops;
  using O = PyOwaspAgenticItem;
  return ClassDef<O>("VrixOwaspAgenticItem", "OWASP Top 10 risks for agentic AI systems.")
      .static_method<&make<O, 0>>("excessive_agency", "")
      .static_method<&make<O, 1>>("prompt_injection", "")
      .static_method<&make<O, 2>>("insecure_output_handling", "")
      .static_method<&make<O, 3>>("tool_misuse", "")
      .static_method<&make<O, 4>>("insufficient_access_control", "")
      .static_method<&make<O, 5>>("inadequate_logging", "")
      .static_method<&make<O, 6>>("data_exfiltration", "")
      .static_method<&make<O, 7>>("supply_chain_vulnerability", "")
      .static_method<&make<O, 8>>("model_denial_of_service", "")
      .static_method<&make<O, 9>>("over_reliance_on_agent", "")
      .repr<&owasp_repr>()
      .equality<&same_code<O>>();
}

// A status is a plain label: no method here moves one status on to the next.
ClassDef<vrix::PyRotationStatus> PyClass<vrix::PyRotationStatus>::define() {
  using namespace vrix;
  using namespace vrix::vrix_compliance_values_ops;
  using R = PyRotationStatus;
  return ClassDef<R>("VrixRotationStatus", "Key rotation status.")
      .static_method<&make<R, 0>>("prepared", "")
      .static_method<&make<R, 1>>("committed", "")
      .static_method<&make<R, 2>>("finalized", "")
      .static_method<&make<R, 3>>("cancelled", "")
      .repr<&rotation_repr>()
      .equality<&same_code<R>>();
}

// The defaults stand in the argument list, in the text signature and in the struct's initialisers,
// and must be changed in all three places.
ClassDef<vrix::PyTrustScoreConfig> PyClass<vrix::PyTrustScoreConfig>::define() {
  using namespace vrix;
  using namespace vrix::vrix_compliance_values_ops;
  return ClassDef<PyTrustScoreConfig>("VrixTrustScoreConfig", "Configuration for trust score weight distribution.")
      .constructor<&new_config>({arg("posture_weight", 0.25), arg("chain_depth_weight", 0.25),
                                 arg("constraint_coverage_weight", 0.25), arg("track_record_weight", 0.25),
                                 arg("reasoning_weight", 0.0)})
      .text_signature(
          "VrixTrustScoreConfig(posture_weight=0.25, chain_depth_weight=0.25, constraint_coverage_weight=0.25, "
          "track_record_weight=0.25, reasoning_weight=0.0)")
      .method<&weights_sum_to_one>("is_valid", "Returns True if weights sum to ~1.0.")
      .repr<&config_repr>();
}

}  // namespace verided::py
