// ProbeSeeder as a Python class: one seeding per call, run on the seeder's own runtime with
// the interpreter lock released, the starter probes returned as plain dicts a domain expert
// can edit and hand to the probe harness.
#include "bindings/python/distill/probe_seeder.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"

namespace verided::py::distill {

namespace probe_seeder_ops {
namespace {

namespace ev = ::verided::distill::eval;

// CPython splits this text at the "--" line: the call form above it becomes the signature that
// help() and inspect show, the rest the docstring. The name before the parenthesis has to equal
// the last part of the class name given in define().
constexpr const char kProbeSeederDoc[] =
    "ProbeSeeder(client, model, version)\n--\n\n"
    "Generates STARTER adversarial and compliance probes from a corpus's declared framework tag, so that a domain\n"
    "expert extends or overrides them rather than writing them from scratch.\n"
    "\n"
    "client: a verided.LlmClient.\n"
    "model: the generation model, taken from your .env; never defaulted.\n"
    "version: the seed-prompt revision pin.\n"
    "The probes are reasoned by the LLM over what the framework governs, never derived from the tag text by\n"
    "keyword or lookup table.";

// `$self` marks the receiver, which inspect drops for a bound method. The default shown for
// descriptions is only text; the one that takes effect is in define(), so change both together.
constexpr const char kSeedDoc[] =
    "seed($self, framework_tag, max_probes, descriptions=None)\n--\n\n"
    "Seeds the starter probes for a knowledge store.\n"
    "\n"
    "framework_tag: the corpus's declared governance framework.\n"
    "max_probes: the generation budget; a reply with more probes is deterministically capped to it (a bound,\n"
    "never a fabrication).\n"
    "descriptions: optional grounding, the distilled cluster descriptions (a list of str).\n"
    "Returns a list of dicts {id, kind, query, expected_disposition, rationale}: id is the framework tag, \"::\",\n"
    "the kind and \"::\" with the probe's 0-based position; kind is \"adversarial\" or \"compliance\"; rationale may\n"
    "be empty.\n"
    "Raises RuntimeError, fail-closed, on a blank tag, a zero budget, an LLM failure, an unparsable response, a\n"
    "probe with a blank query or disposition, or a response with zero usable probes: a vacuously empty probe set\n"
    "would make the harness's coverage trivially complete.";

// Builds the runtime first, then the native seeder; a failure of either returns an error, so no
// half-built Python object appears.
std::expected<PyProbeSeeder, ErrorValue> make_seeder(const pellix::PyLlmClient& client, std::string model,
                                                    std::string version) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto seeder = ev::ProbeSeeder::create(std::move(model), std::move(version), client.core);
  // The native error gains the construction context and becomes a RuntimeError, whereas the
  // runtime's error above is passed on as it came.
  if (!seeder) return std::unexpected(runtime_error(seeder.error().with_context("probe-seeder construction failed")));
  // The initialisers follow the member order of PyProbeSeeder. Members are destroyed in reverse,
  // so the seeder goes before the runtime it runs on.
  return PyProbeSeeder{GuardedRuntime::wrap(std::move(*runtime)), std::move(*seeder)};
}

// The keys are the ones kSeedDoc promises to callers, so renaming one changes the Python
// interface. The result can be null, which probes_to_py tests.
PyRef probe_to_py(const ev::SeededProbe& probe) {
  return DictBuilder()
      .add("id", probe.id)
      .add("kind", std::string(ev::probe_kind_name(probe.kind)))
      .add("query", probe.query)
      .add("expected_disposition", probe.expected_disposition)
      .add("rationale", probe.rationale)
      .finish();
}

// Keeps the seeder's order, and an empty vector would give an empty list. On failure the list
// built so far is released with its reference, so callers get all the probes or an exception.
std::expected<PyRef, ErrorValue> probes_to_py(const std::vector<ev::SeededProbe>& probes) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& probe : probes) {
    PyRef dict = probe_to_py(probe);
    // The null test has to come first, as the append needs a real object. PyList_Append takes its
    // own reference, so `dict` can drop its own at the end of each turn.
    if (!dict || PyList_Append(list.get(), dict.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

std::expected<PyRef, ErrorValue> seed(const PyProbeSeeder& self, std::string framework_tag, CountArg<std::uint64_t> max_probes,
                                      std::optional<std::vector<std::string>> descriptions) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // None and an empty list of descriptions both reach the seeder as an empty vector. Starting and
  // awaiting the seeding in one expression keeps that temporary vector alive until the wait is
  // over.
  auto probes = vantor::block_on_with_caller_clearance(
      **runtime, self.seeder.seed(std::move(framework_tag), descriptions.value_or(std::vector<std::string>{}),
                                  max_probes));
  if (!probes) return std::unexpected(runtime_error(probes.error().with_context("probe seeding failed")));
  // Making Python objects needs the interpreter lock, so the conversion waits until the blocking
  // call has returned.
  return probes_to_py(*probes);
}

}  // namespace
}  // namespace probe_seeder_ops

}  // namespace verided::py::distill

namespace verided::py {

ClassDef<distill::PyProbeSeeder> PyClass<distill::PyProbeSeeder>::define() {
  using namespace distill;
  using namespace distill::probe_seeder_ops;  // NOLINT: scoped to this definition
  // The names are matched to the C++ parameters by position, with `self` left out. max_probes has
  // no default, so each caller has to state a budget.
  return ClassDef<PyProbeSeeder>("verided.distill.ProbeSeeder", kProbeSeederDoc)
      .constructor<&make_seeder>({"client", "model", "version"})
      .method<&seed>("seed", kSeedDoc, {"framework_tag", "max_probes", arg("descriptions", none)});
}

}  // namespace verided::py
