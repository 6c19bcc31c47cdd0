/*
 * Lets Python read enforcement verdicts and build a verdict source from its name. Enum values
 * become text through two fixed tables indexed by the enum's number, and the source table also
 * serves the way back from text to enum. Getters return copies, so nothing Python does with a
 * result changes the verdict. No enforcement layer runs here; `is_allowed` and the repr both draw
 * on one rule, `zone_allows`, applied to the zone already stored.
 */
#include "bindings/python/orchestration/l3_verdict.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace l3 = ::verided::pellix::l3;

namespace l3_verdict_ops {
namespace {

// Position is the enum's number: `Vrix` is 0 and reads "vrix", `AllPassed` is 3 and reads
// "all_passed". A reordered or inserted `L3VerdictSource` value needs the same change here, or
// texts would name the wrong layer.
constexpr std::array<std::string_view, 4> kSourceTexts{"vrix", "envelope", "enforcer", "all_passed"};
// Must follow the order of `l3::GradientZone`. The lookup in `zone_text` is not range checked, so
// a zone numbered 4 or more would read past the end; extend the table together with the enum.
constexpr std::array<std::string_view, 4> kZoneTexts{"auto_approved", "flagged", "held", "blocked"};

constexpr const char kSourceDoc[] =
    "Which enforcement layer produced the verdict.\n"
    "\n"
    "Values: ``\"vrix\"``, ``\"envelope\"``, ``\"enforcer\"``, ``\"all_passed\"``.";
constexpr const char kLayerDoc[] = "Per-layer enforcement result.";
constexpr const char kVerdictDoc[] = "Unified L3 enforcement verdict.";

std::string_view source_text(L3VerdictSource s) { return kSourceTexts[static_cast<std::size_t>(s)]; }
std::string_view zone_text(l3::GradientZone z) { return kZoneTexts[static_cast<std::size_t>(z)]; }
// Names the zones that allow, not those that refuse, so a zone added later counts as not allowed
// until it is listed here.
bool zone_allows(l3::GradientZone z) { return z == l3::GradientZone::AutoApproved || z == l3::GradientZone::Flagged; }

// ---- OrchL3VerdictSource

std::expected<PyOrchL3VerdictSource, ErrorValue> make_source(std::string name) {
  // On success this is the index of the name in `kSourceTexts`, which is also the enum's number:
  // "enforcer" gives 2 and so `Enforcer`.
  auto i = named_choice_arg(name, kSourceTexts, "verdict source");
  if (!i) return std::unexpected(std::move(i.error()));
  return PyOrchL3VerdictSource{static_cast<L3VerdictSource>(*i)};
}
std::string source_name(const PyOrchL3VerdictSource& s) { return std::string(source_text(s.source)); }
std::string source_repr(const PyOrchL3VerdictSource& s) {
  return fmt::format("OrchL3VerdictSource('{}')", source_text(s.source));
}

// ---- OrchL3LayerResult

PyOrchL3VerdictSource layer_source(const PyOrchL3LayerResult& r) { return {r.result.source}; }
std::string layer_zone(const PyOrchL3LayerResult& r) { return std::string(zone_text(r.result.zone)); }
std::optional<std::string> layer_detail(const PyOrchL3LayerResult& r) { return r.result.detail; }
std::string layer_repr(const PyOrchL3LayerResult& r) {
  return fmt::format("OrchL3LayerResult(source='{}', zone='{}')", source_text(r.result.source),
                     zone_text(r.result.zone));
}

// ---- OrchL3Verdict

std::string verdict_zone(const PyOrchL3Verdict& v) { return std::string(zone_text(v.verdict.zone)); }
PyOrchL3VerdictSource verdict_source(const PyOrchL3Verdict& v) { return {v.verdict.source}; }
// The layer results are copied because the verdict stays readable afterwards. Each read of the
// attribute builds a new list, so appending to it in Python has no effect on the verdict, and a
// loop should fetch it once.
std::vector<PyOrchL3LayerResult> verdict_layers(const PyOrchL3Verdict& v) {
  std::vector<PyOrchL3LayerResult> out;
  out.reserve(v.verdict.per_layer_results.size());
  for (const auto& r : v.verdict.per_layer_results) out.push_back({r});
  return out;
}
// None when the verdict raised no hold.
std::optional<std::string> verdict_hold_id(const PyOrchL3Verdict& v) { return uuid_text(v.verdict.hold_id); }
// Looks at the overall zone alone; the layer results and the source are not consulted, so the
// overall zone has to be right before the verdict reaches Python.
bool verdict_is_allowed(const PyOrchL3Verdict& v) { return zone_allows(v.verdict.zone); }
std::string verdict_repr(const PyOrchL3Verdict& v) {
  return fmt::format("OrchL3Verdict(zone='{}', allowed={})", zone_text(v.verdict.zone),
                     bool_text(zone_allows(v.verdict.zone)));
}

}  // namespace
}  // namespace l3_verdict_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchL3VerdictSource> PyClass<orchestration::PyOrchL3VerdictSource>::define() {
  using namespace orchestration;
  using namespace orchestration::l3_verdict_ops;
  return ClassDef<PyOrchL3VerdictSource>("OrchL3VerdictSource", kSourceDoc)
      .constructor<&make_source>({"name"})
      .text_signature("OrchL3VerdictSource(name)")
      .getter<&source_name>("name")
      .repr<&source_repr>();
}

ClassDef<orchestration::PyOrchL3LayerResult> PyClass<orchestration::PyOrchL3LayerResult>::define() {
  using namespace orchestration;
  using namespace orchestration::l3_verdict_ops;
  return ClassDef<PyOrchL3LayerResult>("OrchL3LayerResult", kLayerDoc)
      .getter<&layer_source>("source")
      .getter<&layer_zone>("zone")
      .getter<&layer_detail>("detail")
      .repr<&layer_repr>();
}

// `is_allowed` is a method while the rest are attributes. Python must call it: `if
// verdict.is_allowed:` without parentheses tests the bound method, which is true for a blocked
// verdict too.
ClassDef<orchestration::PyOrchL3Verdict> PyClass<orchestration::PyOrchL3Verdict>::define() {
  using namespace orchestration;
  using namespace orchestration::l3_verdict_ops;
  return ClassDef<PyOrchL3Verdict>("OrchL3Verdict", kVerdictDoc)
      .getter<&verdict_zone>("zone")
      .getter<&verdict_source>("source")
      .getter<&verdict_layers>("per_layer_results")
      .getter<&verdict_hold_id>("hold_id")
      .method<&verdict_is_allowed>("is_allowed", "Whether the action is allowed to proceed.")
      .repr<&verdict_repr>();
}

}  // namespace verided::py
