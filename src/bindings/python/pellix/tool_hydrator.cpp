// ToolHydrator, ToolSearchResult and ToolHydratorConfig as Python classes.
#include "bindings/python/pellix/tool_hydrator.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace tool_hydrator_ops {

// A `set` (or subclass) of str; a frozenset, list or any other object is refused.
struct NameSet {
  // Wrapping the set in a type of its own lets this file define a strict Loader for it without
  // changing how other string sets are loaded.
  std::unordered_set<std::string> names;
};

}  // namespace tool_hydrator_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The specialization has to stand in the namespace of the Loader template and before the first use
// that would instantiate it, which is why the pellix namespace is closed above and opened again
// below.
template <>
struct Loader<pellix::tool_hydrator_ops::NameSet> {
  // Returns false with a Python exception set when the object is not a set, cannot be iterated or
  // holds an item that is not accepted as a string. After a false return, value may hold some of
  // the names, so it is meaningful only after true.
  bool load(PyObject* o) {
    if (!PySet_Check(o)) {
      raise_type_mismatch(o, "set");
      return false;
    }
    // PyObject_GetIter returns a new reference. PyRef::steal takes it over, so it is released on
    // every way out of this function, the early returns included.
    PyRef iterator = PyRef::steal(PyObject_GetIter(o));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end of the set and on an error, so leaving the loop
    // does not yet mean success.
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
      Loader<std::string> name;
      // One bad item refuses the whole argument: {"read_file", 3} fails at the 3 whichever item
      // comes first, as sets have no fixed order.
      if (!name.load(item.get())) return false;
      value.names.insert(name.get());
    }
    // Tells the two endings of the loop apart. If the set is resized while it is being walked, for
    // example, Python sets an exception, and without this check a partial set would pass as
    // complete.
    return !PyErr_Occurred();
  }
  // Moves the names out, so call it once, after load() has returned true.
  pellix::tool_hydrator_ops::NameSet&& get() { return std::move(value); }
  pellix::tool_hydrator_ops::NameSet value;
};

}  // namespace verided::py

namespace verided::py::pellix {

namespace tool_hydrator_ops {
namespace {

constexpr const char kHydratorDoc[] =
    "Controls which tool schemas are sent to the LLM on each request.\n"
    "\n"
    "Provides search, hydrate and dehydrate operations for progressive tool disclosure:\n"
    "always-active tools are always included, searched tools are added through\n"
    "``hydrate()``, and the oldest hydrated tools are evicted when ``max_hydrated`` is\n"
    "exceeded.\n"
    "\n"
    "Example::\n"
    "\n"
    "    hydrator = ToolHydrator(registry, ToolHydratorConfig(max_hydrated=20))\n"
    "    results = hydrator.search(\"database\", limit=5)\n"
    "    hydrator.hydrate([r.name for r in results])\n"
    "    print(hydrator.active_tool_count)";

constexpr const char kSearchResultDoc[] =
    "A search result from ToolHydrator.search() with TF-IDF relevance score.\n"
    "\n"
    "Attributes:\n"
    "    name: The tool name.\n"
    "    description: The tool description.\n"
    "    relevance: TF-IDF relevance score (higher is more relevant).\n"
    "\n"
    "Example::\n"
    "\n"
    "    for hit in hydrator.search(\"file\"):\n"
    "        print(f\"{hit.name}: {hit.relevance:.3f}\")";

// The defaults 50 and True are also written in define() and in the member initializers of
// PyToolHydratorConfig; keep all three in step.
constexpr const char kConfigDoc[] =
    "Configuration for creating a ToolHydrator.\n"
    "\n"
    "Args:\n"
    "    always_active: Tool names always included in LLM requests (a set).\n"
    "    max_hydrated: Maximum number of searched tools to keep active (default: 50).\n"
    "    auto_include_search_tool: Whether to auto-register search_tools meta-tool (default: True).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = ToolHydratorConfig(always_active={\"read_file\", \"execute_code\"}, max_hydrated=20)";

constexpr const char kSearchDoc[] =
    "Search all registered tools by keyword query.\n"
    "\n"
    "Returns up to ``limit`` results ranked by TF-IDF relevance.";
constexpr const char kHydrateDoc[] =
    "Add named tools to the active set for subsequent LLM requests.\n"
    "\n"
    "Unknown names are silently ignored.";
constexpr const char kDehydrateDoc[] = "Remove all hydrated tools, resetting to only always-active tools.";

// ---- ToolHydrator

std::vector<PyToolSearchResult> hydrator_search(const PyToolHydrator& self, std::string query, CountArg<std::uint64_t> limit) {
  std::vector<PyToolSearchResult> out;
  // The loop keeps the order in which the service returned the hits and moves each one into its
  // Python wrapper, so nothing here sorts or filters. No hits give an empty list.
  for (auto& hit : self.service->search(query, limit)) out.push_back(PyToolSearchResult{std::move(hit)});
  return out;
}

// The handle and the service are both const here, yet the active set changes: that state lives
// inside the service. Everyone who shares the same service therefore sees the effect, and so do
// later reads of the counts.
void hydrator_hydrate(const PyToolHydrator& self, std::vector<std::string> tool_names) {
  // The views point into tool_names without copying the text. The parameter is held by value and
  // lives until the function returns, which keeps them valid during the call.
  const std::vector<std::string_view> views(tool_names.begin(), tool_names.end());
  self.service->hydrate(views);
}

void hydrator_dehydrate(const PyToolHydrator& self) { self.service->dehydrate(); }
std::uint64_t hydrator_total(const PyToolHydrator& self) { return self.service->total_tool_count(); }
std::uint64_t hydrator_active(const PyToolHydrator& self) { return self.service->active_tool_count(); }

std::string hydrator_repr(const PyToolHydrator& self) {
  // Read into a local first because the order in which function arguments are evaluated is
  // unspecified; this fixes the active count as the earlier of the two reads.
  const std::uint64_t active = self.service->active_tool_count();
  return fmt::format("ToolHydrator(active={}, total={})", active, self.service->total_tool_count());
}

// ---- ToolSearchResult

std::string hit_name(const PyToolSearchResult& self) { return self.hit.name; }
std::string hit_description(const PyToolSearchResult& self) { return self.hit.description; }
double hit_relevance(const PyToolSearchResult& self) { return self.hit.relevance; }
std::string hit_repr(const PyToolSearchResult& self) {
  // The score is rounded to three decimals for display only, so 0.4567 shows as 0.457 while the
  // relevance property returns the full double.
  return fmt::format("ToolSearchResult(name={}, relevance={:.3f})", core::text_forms::string_debug(self.hit.name),
                     self.hit.relevance);
}

// ---- ToolHydratorConfig

PyToolHydratorConfig make_config(std::optional<NameSet> always_active, CountArg<std::uint64_t> max_hydrated,
                                 bool auto_include_search_tool) {
  PyToolHydratorConfig config;
  // With None or no argument the set stays empty. The other two fields are always overwritten, so
  // their initializers in the struct matter only to C++ code that makes the struct directly.
  if (always_active) config.always_active = std::move(always_active->names);
  config.max_hydrated = max_hydrated;
  config.auto_include_search_tool = auto_include_search_tool;
  return config;
}

// Builds a new Python set on each read, so changing the returned set does not change the
// configuration.
std::expected<PyRef, ErrorValue> config_always_active(const PyToolHydratorConfig& self) {
  PyRef set = PyRef::steal(PySet_New(nullptr));
  if (!set) return std::unexpected(pending_error());
  for (const std::string& name : self.always_active) {
    // Passing the length keeps a name with an embedded null character whole. The bytes are decoded
    // as UTF-8, and a failure gives null with an exception set.
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    // The null test must come first, since PySet_Add needs a real object. PySet_Add takes its own
    // reference, so text can drop its own at the end of each pass; on failure the partly filled
    // set is released with its PyRef.
    if (!text || PySet_Add(set.get(), text.get()) != 0) return std::unexpected(pending_error());
  }
  return set;
}

std::uint64_t config_max_hydrated(const PyToolHydratorConfig& self) { return self.max_hydrated; }
bool config_auto_search(const PyToolHydratorConfig& self) { return self.auto_include_search_tool; }

std::string config_repr(const PyToolHydratorConfig& self) {
  // Shows how many names are always active, not which. Two names, a limit of 20 and the flag on
  // give "ToolHydratorConfig(always_active=2, max_hydrated=20, auto_search=true)".
  return fmt::format("ToolHydratorConfig(always_active={}, max_hydrated={}, auto_search={})", self.always_active.size(),
                     self.max_hydrated, self.auto_include_search_tool ? "true" : "false");
}

}  // namespace
}  // namespace tool_hydrator_ops

}  // namespace verided::py::pellix

namespace verided::py {

// No constructor is bound, so native code has to create these objects. It must fill in the service
// pointer, because the bound functions dereference it without a null test.
ClassDef<pellix::PyToolHydrator> PyClass<pellix::PyToolHydrator>::define() {
  using namespace pellix;
  using namespace pellix::tool_hydrator_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyToolHydrator>("ToolHydrator", kHydratorDoc)
      .method<&hydrator_search>("search", kSearchDoc, {"query", arg("limit", 10)})
      .method<&hydrator_hydrate>("hydrate", kHydrateDoc, {"tool_names"})
      .method<&hydrator_dehydrate>("dehydrate", kDehydrateDoc)
      .getter<&hydrator_total>("total_tool_count", "Total number of registered tools (active + deferred).")
      .getter<&hydrator_active>("active_tool_count", "Number of currently active tools (always-active + hydrated).")
      .repr<&hydrator_repr>();
}

// Also without a constructor; in this file the objects come from hydrator_search. The getters
// return copies or plain numbers, so the values outlive the hit.
ClassDef<pellix::PyToolSearchResult> PyClass<pellix::PyToolSearchResult>::define() {
  using namespace pellix;
  using namespace pellix::tool_hydrator_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyToolSearchResult>("ToolSearchResult", kSearchResultDoc)
      .getter<&hit_name>("name", "The tool name.")
      .getter<&hit_description>("description", "The tool description.")
      .getter<&hit_relevance>("relevance", "TF-IDF relevance score.")
      .repr<&hit_repr>();
}

// Every argument has a default, so ToolHydratorConfig() works and gives an empty set, 50 and true.
ClassDef<pellix::PyToolHydratorConfig> PyClass<pellix::PyToolHydratorConfig>::define() {
  using namespace pellix;
  using namespace pellix::tool_hydrator_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyToolHydratorConfig>("ToolHydratorConfig", kConfigDoc)
      .constructor<&make_config>(
          {arg("always_active", none), arg("max_hydrated", 50), arg("auto_include_search_tool", true)})
      .getter<&config_always_active>("always_active", "Tool names always included in LLM requests.")
      .getter<&config_max_hydrated>("max_hydrated", "Maximum number of searched tools to keep active.")
      .getter<&config_auto_search>("auto_include_search_tool", "Whether the search_tools meta-tool is auto-registered.")
      .repr<&config_repr>();
}

}  // namespace verided::py
