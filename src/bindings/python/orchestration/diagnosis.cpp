#include "bindings/python/orchestration/diagnosis.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/orchestration/recomposition.hpp"
#include "core/case_mapping.hpp"
#include "core/json/reader.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace diagnosis_ops {
namespace {

constexpr std::array<std::string_view, 5> kCategoryTexts{"transient", "permanent", "resource", "dependency",
                                                         "configuration"};
constexpr std::array<std::string_view, 5> kDiagnosisStrategyTexts{"retry", "replace", "skip", "restructure", "abort"};

constexpr const char kDiagnosisDoc[] = "Diagnosis result from failure analysis.";
constexpr const char kCategoryDoc[] = "Category of a diagnosed failure.";
constexpr const char kClearanceDoc[] =
    "Clearance levels for data access control.\n"
    "\n"
    "Five levels: Public (0), Restricted (1), Confidential (2), Secret (3), TopSecret (4).";
constexpr const char kCapabilityDoc[] = "An agent capability entry for registry matching.";

// The index of the text after full lower-casing among `names`, or none.
template <std::size_t N>
std::optional<std::size_t> lowered_index(std::string_view text, const std::array<std::string_view, N>& names) {
  const std::string lowered = core::case_mapping::lower_case(text);
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == lowered) return i;
  }
  return std::nullopt;
}

std::string_view category_text(agents::DiagnosisCategory c) { return kCategoryTexts[static_cast<std::size_t>(c)]; }

std::expected<PyOrchDiagnosis, ErrorValue> make_diagnosis(std::string category, std::string root_cause,
                                                          std::string suggested_strategy, BoolArg retryable,
                                                          std::optional<std::string> context) {
  const auto c = lowered_index(category, kCategoryTexts);
  if (!c) return std::unexpected(value_error(fmt::format("unknown diagnosis category: '{}'", category)));
  const auto s = lowered_index(suggested_strategy, kDiagnosisStrategyTexts);
  if (!s) return std::unexpected(value_error(fmt::format("unknown recovery strategy: '{}'", suggested_strategy)));
  core::json::Json value = core::json::JsonObject{};
  if (context) {
    auto parsed = core::json::parse(*context);
    if (!parsed) return std::unexpected(value_error("invalid JSON: " + parsed.error().to_string()));
    value = std::move(*parsed);
  }
  return PyOrchDiagnosis{agents::Diagnosis{static_cast<agents::DiagnosisCategory>(*c), std::move(root_cause),
                                           static_cast<agents::RecompositionStrategy>(*s), retryable.value,
                                           std::move(value)}};
}
PyOrchDiagnosisCategory diagnosis_category(const PyOrchDiagnosis& d) { return {d.diagnosis.category}; }
std::string diagnosis_root_cause(const PyOrchDiagnosis& d) { return d.diagnosis.root_cause; }
PyOrchRecoveryStrategy diagnosis_strategy(const PyOrchDiagnosis& d) { return {d.diagnosis.suggested_strategy}; }
bool diagnosis_retryable(const PyOrchDiagnosis& d) { return d.diagnosis.retryable; }
std::string diagnosis_context(const PyOrchDiagnosis& d) { return d.diagnosis.context.dump(); }
std::string diagnosis_repr(const PyOrchDiagnosis& d) {
  return fmt::format("OrchDiagnosis({}, retryable={})", category_text(d.diagnosis.category),
                     bool_text(d.diagnosis.retryable));
}

std::string category_name(const PyOrchDiagnosisCategory& c) { return std::string(category_text(c.category)); }
std::string category_repr(const PyOrchDiagnosisCategory& c) {
  return fmt::format("OrchDiagnosisCategory('{}')", category_text(c.category));
}

std::expected<PyOrchClearanceLevel, ErrorValue> make_clearance(std::string name) {
  auto level = clearance_arg(name);
  if (!level) return std::unexpected(std::move(level.error()));
  return PyOrchClearanceLevel{*level};
}
std::string clearance_name(const PyOrchClearanceLevel& c) { return std::string(clearance_printed_name(c.level)); }
std::uint64_t clearance_value(const PyOrchClearanceLevel& c) { return static_cast<std::uint64_t>(c.level); }
std::string clearance_str(const PyOrchClearanceLevel& c) { return std::string(agents::clearance_level_name(c.level)); }
std::string clearance_repr(const PyOrchClearanceLevel& c) {
  return fmt::format("OrchClearanceLevel('{}')", clearance_printed_name(c.level));
}

PyOrchAgentCapability make_capability(std::string name, std::string description,
                                      std::vector<std::string> capabilities) {
  return {std::move(name), std::move(description), std::move(capabilities)};
}
std::string capability_name(const PyOrchAgentCapability& c) { return c.name; }
std::string capability_description(const PyOrchAgentCapability& c) { return c.description; }
std::vector<std::string> capability_tags(const PyOrchAgentCapability& c) { return c.capabilities; }
std::string capability_repr(const PyOrchAgentCapability& c) {
  return fmt::format("OrchAgentCapability('{}', {} caps)", c.name, c.capabilities.size());
}

}  // namespace
}  // namespace diagnosis_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchDiagnosis> PyClass<orchestration::PyOrchDiagnosis>::define() {
  using namespace orchestration;
  using namespace orchestration::diagnosis_ops;
  return ClassDef<PyOrchDiagnosis>("OrchDiagnosis", kDiagnosisDoc)
      .constructor<&make_diagnosis>({"category", "root_cause", "suggested_strategy", "retryable", arg("context", none)})
      .text_signature("OrchDiagnosis(category, root_cause, suggested_strategy, retryable, context=None)")
      .getter<&diagnosis_category>("category")
      .getter<&diagnosis_root_cause>("root_cause")
      .getter<&diagnosis_strategy>("suggested_strategy")
      .getter<&diagnosis_retryable>("retryable")
      .getter<&diagnosis_context>("context")
      .repr<&diagnosis_repr>();
}

ClassDef<orchestration::PyOrchDiagnosisCategory> PyClass<orchestration::PyOrchDiagnosisCategory>::define() {
  using namespace orchestration;
  using namespace orchestration::diagnosis_ops;
  return ClassDef<PyOrchDiagnosisCategory>("OrchDiagnosisCategory", kCategoryDoc)
      .getter<&category_name>("name")
      .repr<&category_repr>();
}

ClassDef<orchestration::PyOrchClearanceLevel> PyClass<orchestration::PyOrchClearanceLevel>::define() {
  using namespace orchestration;
  using namespace orchestration::diagnosis_ops;
  return ClassDef<PyOrchClearanceLevel>("OrchClearanceLevel", kClearanceDoc)
      .constructor<&make_clearance>({"name"})
      .text_signature("OrchClearanceLevel(name)")
      .getter<&clearance_name>("name", "The level name.")
      .getter<&clearance_value>("value", "The numeric value (0-4).")
      .str<&clearance_str>()
      .repr<&clearance_repr>();
}

ClassDef<orchestration::PyOrchAgentCapability> PyClass<orchestration::PyOrchAgentCapability>::define() {
  using namespace orchestration;
  using namespace orchestration::diagnosis_ops;
  return ClassDef<PyOrchAgentCapability>("OrchAgentCapability", kCapabilityDoc)
      .constructor<&make_capability>({"name", "description", "capabilities"})
      .text_signature("OrchAgentCapability(name, description, capabilities)")
      .getter<&capability_name>("name")
      .getter<&capability_description>("description")
      .getter<&capability_tags>("capabilities")
      .repr<&capability_repr>();
}

}  // namespace verided::py
