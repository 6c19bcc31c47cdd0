/*
 * Exposes to Python the three ways of choosing which of a parent's context keys are handed to a
 * child. Each selection takes plain Python lists and numbers, calls its native counterpart and
 * wraps the outcome in a result object, whose getters copy the key lists out and give the method
 * back as its own value class. A refused method name and a failed deterministic injection are the
 * two failures turned into errors here. No state is kept between calls.
 */
#include "bindings/python/orchestration/context_injection.hpp"

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace context_injection_ops {
namespace {

// The position of a text is the enumerator value make_method casts to, so this order has to follow
// agents::InjectionMethod. Here "semantic" sits at index 1 and becomes the enumerator whose value
// is 1.
constexpr std::array<std::string_view, 3> kMethodTexts{"deterministic", "semantic", "fallback"};

constexpr const char kMethodDoc[] =
    "Injection method enum.\n"
    "\n"
    "Values: ``\"deterministic\"``, ``\"semantic\"``, ``\"fallback\"``.";
constexpr const char kResultDoc[] = "Result of context injection.";
constexpr const char kInjectorDoc[] = "Context injection functions (deterministic, semantic, fallback).";

// ---- OrchInjectionMethod

std::expected<PyOrchInjectionMethod, ErrorValue> make_method(std::string name) {
  auto i = named_choice_arg(name, kMethodTexts, "injection method");
  if (!i) return std::unexpected(std::move(i.error()));
  // The cast checks no range itself; it relies on the index being a position in kMethodTexts.
  return PyOrchInjectionMethod{static_cast<agents::InjectionMethod>(*i)};
}
std::string method_name(const PyOrchInjectionMethod& m) { return std::string(agents::injection_method_name(m.method)); }
std::string method_repr(const PyOrchInjectionMethod& m) {
  return fmt::format("OrchInjectionMethod('{}')", agents::injection_method_name(m.method));
}

// ---- OrchInjectionResult

std::vector<std::string> result_selected(const PyOrchInjectionResult& r) { return r.result.selected_keys; }
std::vector<std::string> result_excluded(const PyOrchInjectionResult& r) { return r.result.excluded_keys; }
// Wraps the bare enumerator, so Python receives an object with its own name and repr instead of a
// plain string.
PyOrchInjectionMethod result_method(const PyOrchInjectionResult& r) { return {r.result.method}; }
std::string result_repr(const PyOrchInjectionResult& r) {
  // Prints counts, not the keys themselves, so the text stays short for long lists: three selected
  // and one excluded key show as selected=3, excluded=1.
  return fmt::format("OrchInjectionResult(selected={}, excluded={}, method='{}')", r.result.selected_keys.size(),
                     r.result.excluded_keys.size(), agents::injection_method_name(r.result.method));
}

// ---- OrchContextInjector

PyOrchContextInjector make_injector() { return {}; }

std::expected<PyOrchInjectionResult, ErrorValue> inject_deterministic(std::vector<std::string> parent_visible_keys,
                                                                      std::vector<std::string> required_keys) {
  auto injected = agents::inject_deterministic(parent_visible_keys, required_keys);
  // The native error is passed on as text through runtime_error, whereas a bad method name keeps
  // the error that named_choice_arg made for it.
  if (!injected) return std::unexpected(runtime_error(injected.error().to_string()));
  return PyOrchInjectionResult{std::move(*injected)};
}

PyOrchInjectionResult inject_semantic(std::vector<std::string> parent_visible_keys,
                                      std::map<std::string, double> relevance_scores, double threshold) {
  // The argument arrives as an ordered map and the native selection gets a hash map, so the pairs
  // are copied over. Keys are already unique in the source, so no score is lost.
  std::unordered_map<std::string, double> scores(relevance_scores.begin(), relevance_scores.end());
  // The threshold goes through as given; no range is imposed on it at this level.
  return {agents::inject_semantic(parent_visible_keys, scores, threshold)};
}

PyOrchInjectionResult inject_fallback(std::vector<std::string> parent_visible_keys) {
  return {agents::inject_fallback(parent_visible_keys)};
}

}  // namespace
}  // namespace context_injection_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchInjectionMethod> PyClass<orchestration::PyOrchInjectionMethod>::define() {
  using namespace orchestration;
  using namespace orchestration::context_injection_ops;
  return ClassDef<PyOrchInjectionMethod>("OrchInjectionMethod", kMethodDoc)
      .constructor<&make_method>({"name"})
      .text_signature("OrchInjectionMethod(name)")
      .getter<&method_name>("name")
      .repr<&method_repr>();
}

// No constructor is registered here; the objects come from the injector's static methods.
ClassDef<orchestration::PyOrchInjectionResult> PyClass<orchestration::PyOrchInjectionResult>::define() {
  using namespace orchestration;
  using namespace orchestration::context_injection_ops;
  return ClassDef<PyOrchInjectionResult>("OrchInjectionResult", kResultDoc)
      .getter<&result_selected>("selected_keys")
      .getter<&result_excluded>("excluded_keys")
      .getter<&result_method>("method")
      .repr<&result_repr>();
}

// The selections are static, so they can be called on the class without making an instance, and an
// instance carries no data. The names in braces follow the order of the C++ parameters and have to
// be changed along with them.
ClassDef<orchestration::PyOrchContextInjector> PyClass<orchestration::PyOrchContextInjector>::define() {
  using namespace orchestration;
  using namespace orchestration::context_injection_ops;
  return ClassDef<PyOrchContextInjector>("OrchContextInjector", kInjectorDoc)
      .constructor<&make_injector>()
      .text_signature("OrchContextInjector()")
      .static_method<&inject_deterministic>("inject_deterministic", "Deterministic injection: select only required keys.",
                                            {"parent_visible_keys", "required_keys"})
      .static_method<&inject_semantic>("inject_semantic", "Semantic injection: filter by relevance scores.",
                                       {"parent_visible_keys", "relevance_scores", "threshold"})
      .static_method<&inject_fallback>("inject_fallback", "Fallback injection: include all keys.",
                                       {"parent_visible_keys"});
}

}  // namespace verided::py
