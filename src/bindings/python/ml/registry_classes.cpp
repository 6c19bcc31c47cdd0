/*
 * Exposes the engine's model registry to Python as verided.ml.ModelRegistry. Apart from the
 * constructor, the bound functions take a PyModelRegistry and call the engine registry it holds;
 * results that can fail pass through registry_checked, which turns an engine error into a Python
 * exception. Artefacts come in as Python values by way of registry_py_to_json and
 * artifact_from_json, and entries go out as dicts built by entry_to_pydict. The only lasting state
 * is the registry inside the object. The class definition at the end ties the functions to their
 * Python names, arguments and defaults.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/ml/registry_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "bindings/python/ml/registry_json.hpp"
#include "ml/core/model_artifact_json.hpp"
#include "ml/engine/fs_registry_storage.hpp"
#include "ml/engine/onnx.hpp"

namespace verided::py {

namespace ml {
namespace registry_classes {

namespace mlengine = ::verided::ml::engine;
namespace mlcore = ::verided::ml::core;
using ::verided::core::json::Json;
using ::verided::core::json::JsonObject;

// None and 0 both mean "the latest version".
std::optional<std::uint32_t> registry_selected_version(std::optional<std::uint32_t> version) {
  // The presence test comes first because an empty optional must not be dereferenced. A version of
  // 0 becomes nullopt, 3 stays 3, and None falls through to the next line unchanged.
  if (version && *version == 0) return std::nullopt;
  return version;
}

// Translates the error type only: an engine error goes through ml_error_to_pyerr, a success keeps
// its value. The result is taken by value so that its content can be moved onward instead of
// copied.
template <class T>
PyResult<T> registry_checked(Result<T, mlcore::MlError> result) {
  if (!result) return std::unexpected(ml_error_to_pyerr(result.error()));
  // The branch is chosen at compile time because a void result has no value to move; with a plain
  // if, the other branch would not compile for T = void.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Shared by the two methods that take a stage word, so both accept the same spellings and raise
// the same error for an unknown one.
PyResult<mlengine::ModelStage> registry_stage(const std::string& word) {
  return registry_checked(mlengine::stage_from_str(word));
}

// The serialised model as a list of ints, sized in one allocation: an artefact too large for
// memory raises MemoryError here rather than failing inside an intermediate copy.
PyResult<PyRef> model_bytes_to_pylist(const std::vector<std::uint8_t>& bytes) {
  // Each byte takes one pointer-sized slot, so a 10 MB model needs about 80 MB of list on a 64-bit
  // build. The slots start out null, so the list must not reach other Python code until the loop
  // has filled them all.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(bytes.size())));
  if (!list) return std::unexpected(pending_error());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    PyObject* value = PyLong_FromLong(bytes[i]);
    // PyList_SetItem takes over the reference to value even when it fails, so releasing value here
    // as well would drop it twice.
    if (!value || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), value) < 0)
      return std::unexpected(pending_error());
  }
  return list;
}

// The artefact's other fields go through its JSON form; its bytes are filled in directly.
PyResult<PyRef> artifact_to_pydict(const mlcore::ModelArtifact& full) {
  // The shell copies the name, version and metadata but has an empty byte vector, so the payload
  // never passes through the JSON tree.
  const mlcore::ModelArtifact shell{full.algorithm_name, full.version, full.metadata, {}};
  PyRef artifact = json_to_py(mlcore::artifact_to_json(shell));
  if (!artifact) return std::unexpected(pending_error());
  auto bytes = model_bytes_to_pylist(full.model_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  // Storing the key replaces whatever the empty shell put under model_bytes. The dict takes its
  // own reference, so bytes still releases its own. PyErr_Occurred tells the two failures apart: a
  // failed insertion leaves an exception pending, while a non-dict value does not and needs the
  // runtime error made here.
  if (!PyDict_Check(artifact.get()) || PyDict_SetItemString(artifact.get(), "model_bytes", bytes->get()) < 0)
    return std::unexpected(PyErr_Occurred() ? pending_error() : runtime_error("model artifact did not serialize to a dict"));
  return artifact;
}

// Gives get, get_by_stage and compare_versions one common dict layout. The artefact is converted
// first, so if that fails the error returns before the outer dict is begun.
PyResult<PyRef> entry_to_pydict(const mlengine::ModelVersion& entry) {
  auto converted = artifact_to_pydict(entry.artifact);
  if (!converted) return std::unexpected(converted.error());
  PyRef artifact = std::move(*converted);
  PyRef dict = DictBuilder{}
                   .add("version", static_cast<std::uint64_t>(entry.version))
                   .add("stage", std::string(mlengine::stage_name(entry.stage)))
                   .add("tags", std::vector<std::string>(entry.tags.begin(), entry.tags.end()))
                   .add("artifact", std::move(artifact))
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// A failure to open is returned as the error of the Python constructor, so this function yields no
// object without an opened registry.
PyResult<PyModelRegistry> make_model_registry(std::optional<PathArg> dir) {
  auto opened = registry_checked(mlengine::open_model_registry(dir));
  if (!opened) return std::unexpected(opened.error());
  return PyModelRegistry{std::move(*opened)};
}

// Runs three steps that can each fail: Python value to JSON, JSON to ModelArtifact, then
// registration. The registry is called only after the first two succeed, so a malformed artefact
// stores nothing. The number returned is the one the registry assigned, not the version field
// inside the artefact.
PyResult<std::uint32_t> registry_register(const PyModelRegistry& self, std::string name, PyRef artifact) {
  // model_bytes may arrive as bytes, bytearray or a list of ints, since all three take the same
  // JSON form: the two bytes 1 and 255 and the list [1, 255] both become the array [1, 255].
  auto json = registry_py_to_json(artifact.get());
  if (!json) return std::unexpected(json.error());
  auto decoded = mlcore::artifact_from_json(*json);
  if (!decoded) return std::unexpected(value_error("invalid model artifact: " + decoded.error()));
  return registry_checked(self.registry.register_model(name, *decoded));
}

// The version is normalised before the call, so the engine receives either nullopt or a nonzero
// number.
PyResult<PyRef> registry_get(const PyModelRegistry& self, std::string name, std::optional<std::uint32_t> version) {
  auto entry = registry_checked(self.registry.get(name, registry_selected_version(version)));
  if (!entry) return std::unexpected(entry.error());
  return entry_to_pydict(*entry);
}

// list_all_versions returns a plain vector rather than a Result, so there is no engine error to
// translate here.
std::vector<std::pair<std::string, std::uint32_t>> registry_list(const PyModelRegistry& self) {
  return self.registry.list_all_versions();
}

// The version is required and goes to the engine as given: 0 is not turned into the latest version
// as it is in get, so a delete always names its target explicitly.
PyResult<void> registry_delete(const PyModelRegistry& self, std::string name, std::uint32_t version) {
  return registry_checked(self.registry.delete_version(name, version));
}

PyResult<std::vector<std::uint32_t>> registry_list_versions(const PyModelRegistry& self, std::string name) {
  return registry_checked(self.registry.list_versions(name));
}

// The stage word is parsed before the registry is called, so an unknown word leaves the stored
// stage untouched.
PyResult<void> registry_set_stage(const PyModelRegistry& self, std::string name, std::uint32_t version,
                                  std::string stage) {
  auto parsed = registry_stage(stage);
  if (!parsed) return std::unexpected(parsed.error());
  return registry_checked(self.registry.set_stage(name, version, *parsed));
}

PyResult<PyRef> registry_get_by_stage(const PyModelRegistry& self, std::string name, std::string stage) {
  auto parsed = registry_stage(stage);
  if (!parsed) return std::unexpected(parsed.error());
  auto entry = registry_checked(self.registry.get_by_stage(name, *parsed));
  if (!entry) return std::unexpected(entry.error());
  // The result is an optional inside an expected: the test above handles a failed lookup, this one
  // a stage that no version holds. Without it the double dereference below would read an empty
  // optional. Py_None is a shared object, hence borrow rather than steal.
  if (!*entry) return PyRef::borrow(Py_None);
  return entry_to_pydict(**entry);
}

PyResult<void> registry_add_tag(const PyModelRegistry& self, std::string name, std::uint32_t version,
                                std::string tag) {
  // Refused here so an empty tag never reaches the storage.
  if (tag.empty()) return std::unexpected(ml_error_to_pyerr(mlcore::MlError::invalid_input("tag must not be empty")));
  // Only a tag of length zero is stopped above; a single space, for example, still goes on to the
  // engine.
  return registry_checked(self.registry.add_tag(name, version, tag));
}

PyResult<void> registry_remove_tag(const PyModelRegistry& self, std::string name, std::uint32_t version,
                                   std::string tag) {
  return registry_checked(self.registry.remove_tag(name, version, tag));
}

// Does no comparing of its own: it converts the engine's entries, in the order given, to the same
// dicts get returns. Each dict carries its full model_bytes list, so memory use grows with the
// combined size of all versions.
PyResult<PyRef> registry_compare_versions(const PyModelRegistry& self, std::string name) {
  auto entries = registry_checked(self.registry.compare_versions(name));
  if (!entries) return std::unexpected(entries.error());
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& entry : *entries) {
    auto dict = entry_to_pydict(entry);
    if (!dict) return std::unexpected(dict.error());
    // PyList_Append adds its own reference, unlike PyList_SetItem, so dict may release its own at
    // the end of the pass. Appending to an empty list also means that no slot is null if a later
    // entry fails.
    if (PyList_Append(list.get(), dict->get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// Fetches the entry, exports it, and builds the metadata dict only once the export has reported
// success. The output path and the allowed roots go to export_artifact together; this function
// does not inspect either.
PyResult<PyRef> registry_export_to_onnx(const PyModelRegistry& self, std::string name, PathArg output_path,
                                        std::vector<PathArg> allowed_roots, std::optional<std::uint32_t> version,
                                        std::int64_t opset_version) {
  auto entry = registry_checked(self.registry.get(name, registry_selected_version(version)));
  if (!entry) return std::unexpected(entry.error());
  auto exported =
      registry_checked(mlengine::onnx::export_artifact(entry->artifact, opset_version, output_path, path_texts(std::move(allowed_roots))));
  if (!exported) return std::unexpected(exported.error());
  Json metadata(JsonObject{{"model_name", exported->model_name},
                           {"model_version", exported->model_version},
                           {"opset_version", exported->opset_version},
                           {"producer", exported->producer}});
  PyRef dict = json_to_py(metadata);
  if (!dict) return std::unexpected(pending_error());
  // json_to_py returns a general Python object, so the promise of a dict is checked here rather
  // than assumed.
  if (!PyDict_Check(dict.get())) return std::unexpected(runtime_error("onnx metadata did not serialize to a dict"));
  return dict;
}

// With two versions of one model and one of another, the result is ModelRegistry(models=3). The
// full list is built just to take its size.
std::string registry_repr(const PyModelRegistry& self) {
  // Every (name, version) pair counts, not only the number of names.
  return fmt::format("ModelRegistry(models={})", self.registry.list_all_versions().size());
}

// These constants are the docstrings Python users see. They repeat facts decided elsewhere, such
// as the stage words that stage_from_str accepts, so a change there has to be carried over by
// hand.
constexpr const char kModelRegistryDoc[] =
    "Version-controlled model registry.\n"
    "\n"
    "Provides `register`, `get`,\n"
    "`list`, lifecycle-stage management, tagging, version comparison, and ONNX\n"
    "export. Each registration auto-assigns an incrementing version number.\n"
    "\n"
    "Construct in-memory (the default) or backed by a filesystem directory.";
constexpr const char kRegisterDoc[] =
    "Register a model artifact under `name`, returning the assigned version.\n"
    "\n"
    "`artifact` is a dict matching the `ModelArtifact` shape\n"
    "`{algorithm_name, version, metadata, model_bytes}`.";
constexpr const char kSetStageDoc[] =
    "Set the lifecycle stage of a model version.\n"
    "\n"
    "`stage` accepts `development`/`dev`, `staging`, `production`/`prod`, or\n"
    "`archived` (case-insensitive).";
// A version of 0 selects the latest here too, because the export uses the same
// registry_selected_version as get.
constexpr const char kExportDoc[] =
    "Export a model version to ONNX at `output_path`, returning a metadata dict.\n"
    "\n"
    "`version=None` selects the latest. `allowed_roots` MUST be non-empty\n"
    "(fail-closed path validation per the registry contract).";

}  // namespace registry_classes
}  // namespace ml

// The argument names follow the order of the C++ parameters after self. Several of those are plain
// strings, so swapping two names, such as name and stage, would still compile but bind the values
// wrongly. In export_to_onnx the two arguments with defaults come last, after the required ones.
ClassDef<ml::PyModelRegistry> PyClass<ml::PyModelRegistry>::define() {
  using namespace ml::registry_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyModelRegistry>("verided.ml.ModelRegistry", kModelRegistryDoc)
      .constructor<&make_model_registry>({arg("dir", none)})
      .text_signature("ModelRegistry(dir=None)")
      .method<&registry_register>("register", kRegisterDoc, {"name", "artifact"})
      .method<&registry_get>("get", "Get a model entry as a dict. `version=None` (or 0) selects the latest.",
                             {"name", arg("version", none)})
      .method<&registry_list>("list", "List all `(name, version)` pairs currently registered.", {})
      .method<&registry_delete>("delete", "Delete a specific version of a model.", {"name", "version"})
      .method<&registry_list_versions>("list_versions", "List the version numbers registered under `name`.",
                                       {"name"})
      .method<&registry_set_stage>("set_stage", kSetStageDoc, {"name", "version", "stage"})
      .method<&registry_get_by_stage>("get_by_stage",
                                      "Get the model entry at the given lifecycle stage, or `None` if absent.",
                                      {"name", "stage"})
      .method<&registry_add_tag>("add_tag", "Add a tag to a model version.", {"name", "version", "tag"})
      .method<&registry_remove_tag>("remove_tag", "Remove a tag from a model version.", {"name", "version", "tag"})
      .method<&registry_compare_versions>("compare_versions",
                                          "Compare all versions of a model, returning a list of entry dicts.",
                                          {"name"})
      .method<&registry_export_to_onnx>("export_to_onnx", kExportDoc,
                                        {"name", "output_path", "allowed_roots", arg("version", none),
                                         arg("opset_version", 17)})
      .repr<&registry_repr>();
}

}  // namespace verided::py
