/*
 * Exposes the engine's versioned feature store to Python as `verided.ml.FeatureStore`. The
 * constructor opens the engine store and the object holds nothing else, so the methods take it
 * const and forward to `self.store`. On the way in, save builds a metadata record around the
 * caller's array; on the way out, load and list pass metadata through `metadata_to_py`, which goes
 * by way of the engine's JSON text. Failures that the engine reports come back as Python errors
 * through `ml_error_to_pyerr`.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/ml/feature_store_classes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "core/json/reader.hpp"
#include "ml/engine/feature_files.hpp"

namespace verided::py {

namespace ml {
namespace feature_store_classes {

namespace mlengine = ::verided::ml::engine;

// The metadata in its file form, as a dict with keys in ascending order.
PyResult<PyRef> metadata_to_py(const mlengine::FeatureMetadata& metadata, const char* failure_prefix) {
  // Encoding to text and parsing it again keeps the dict in step with the stored form: a field
  // added to the engine's encoder reaches Python without a change here.
  auto text = mlengine::encode_feature_metadata(metadata);
  if (!text) {
    // The serializer's own words, without the error kind's prefix.
    const auto* serialization = std::get_if<lib::MlError::Serialization>(&text.error().detail);
    // With the prefix "metadata serialization", a serializer message "x" is raised as "metadata
    // serialization: x". An error of a different kind falls back to its full `message()`.
    const std::string reason = serialization ? serialization->message : text.error().message();
    return std::unexpected(runtime_error(fmt::format("{}: {}", failure_prefix, reason)));
  }
  auto parsed = ::verided::core::json::parse(*text);
  if (!parsed) return std::unexpected(runtime_error(fmt::format("{}: {}", failure_prefix, parsed.error().message)));
  PyRef converted = json_to_py(*parsed);
  // `json_to_py` reports failure by a null reference with the Python exception already set, so
  // that exception is passed on instead of a new one.
  if (!converted) return std::unexpected(pending_error());
  // JSON may also hold a list or a scalar at the top level; callers are promised a dict, so
  // another shape is an error here and not a surprise at the first key lookup.
  if (!PyDict_Check(converted.get())) return std::unexpected(runtime_error("metadata did not serialize to a dict"));
  return converted;
}

// None and a path take the same route, since `open` itself receives the optional. A store that
// cannot be opened fails the constructor, so no Python object exists without an open store.
PyResult<PyFeatureStore> make_feature_store(std::optional<PathArg> dir) {
  auto opened = mlengine::FeatureStore::open(dir);
  if (!opened) return std::unexpected(ml_error_to_pyerr(opened.error()));
  return PyFeatureStore{std::move(*opened)};
}

// Takes row and column counts from the array and not from the caller: a 3 by 2 array gives
// `row_count` 3 and `col_count` 2. The number of names is not compared with the columns here; a
// refusal by the store comes back as its error. The returned number is the version the store
// reports, which matters when `version` was None.
PyResult<std::uint64_t> store_save(const PyFeatureStore& self, std::string name, const F64Array<2>& features,
                                   std::vector<std::string> feature_names, std::optional<std::uint64_t> version,
                                   std::optional<std::string> source, std::optional<std::string> pipeline_hash) {
  mlengine::FeatureMetadata metadata;
  metadata.feature_names = std::move(feature_names);
  metadata.created_at = std::chrono::system_clock::now();
  metadata.row_count = features.shape(0);
  metadata.col_count = features.shape(1);
  metadata.source = std::move(source);
  metadata.pipeline_hash = std::move(pipeline_hash);
  // The array is handed over as a view of the caller's buffer, while names, source and hash were
  // moved into the metadata above and must not be read from the parameters again.
  auto saved = self.store.save(name, version, matrix_view(features), metadata);
  if (!saved) return std::unexpected(ml_error_to_pyerr(saved.error()));
  return *saved;
}

PyResult<std::pair<F64Matrix, PyRef>> store_load(const PyFeatureStore& self, std::string name,
                                                 std::optional<std::uint64_t> version) {
  auto loaded = self.store.load(name, version);
  if (!loaded) return std::unexpected(ml_error_to_pyerr(loaded.error()));
  auto metadata = metadata_to_py(loaded->second, "metadata serialization");
  if (!metadata) return std::unexpected(metadata.error());
  // The metadata is converted before this point, so a failed conversion returns early and no
  // half-built pair is seen. The matrix values are moved out of the loaded record, not copied.
  return std::pair<F64Matrix, PyRef>{matrix_result(std::move(loaded->first)), std::move(*metadata)};
}

// An empty store gives an empty list. One entry whose metadata cannot be converted fails the whole
// call, and the partial list is released with its `PyRef`.
PyResult<PyRef> store_list(const PyFeatureStore& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& info : self.store.list()) {
    auto metadata = metadata_to_py(info.metadata, "feature set info serialization");
    if (!metadata) return std::unexpected(metadata.error());
    PyRef entry = DictBuilder{}
                      .add("metadata", std::move(*metadata))
                      .add("name", info.name)
                      .add("version", info.version)
                      .finish();
    // `finish` may give null, so the entry is tested before it is appended. `PyList_Append` takes
    // its own reference, which lets `entry` drop its one at the end of each pass.
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

// An absent version is passed on as absent. The method texts below give None different meanings,
// the latest version for load and all versions for delete, so a shared default for the two would
// be wrong.
PyResult<void> store_delete(const PyFeatureStore& self, std::string name, std::optional<std::uint64_t> version) {
  auto removed = self.store.remove(name, version);
  if (!removed) return std::unexpected(ml_error_to_pyerr(removed.error()));
  return {};
}

// There is no error path here: an empty optional is the answer for an unknown name and reaches
// Python as None.
std::optional<std::uint64_t> store_latest_version(const PyFeatureStore& self, std::string name) {
  return self.store.latest_version(name);
}

std::string store_repr(const PyFeatureStore& self) {
  return fmt::format("FeatureStore(feature_sets={})", self.store.list().size());
}

constexpr const char kFeatureStoreDoc[] =
    "Versioned feature persistence for ML pipelines.\n"
    "\n"
    "Wraps the engine's feature store. `dir=None` gives an in-memory store; a path gives a\n"
    "directory-backed store with versioning. Features are 2D float64 arrays. `save` returns\n"
    "an auto-incrementing version when `version=None`; `load` returns `(features, metadata)`\n"
    "where metadata holds `feature_names`, `created_at`, `row_count`, `col_count`, `source`\n"
    "and `pipeline_hash` (`created_at` as a dict of `secs_since_epoch` and\n"
    "`nanos_since_epoch`); `list` returns dicts of `name`, `version` and `metadata`.";
constexpr const char kSaveDoc[] =
    "Save a 2D float feature array under `name`; returns the assigned version.\n"
    "\n"
    "The length of `feature_names` must equal the column count (fail-closed); the metadata's\n"
    "`row_count` and `col_count` are derived from the array.";

}  // namespace feature_store_classes
}  // namespace ml

// The keyword lists follow the parameter order of the bound functions after `self`, so a parameter
// moved in one place must move in the other. Arguments defaulting to `none` pair with
// `std::optional` parameters.
ClassDef<ml::PyFeatureStore> PyClass<ml::PyFeatureStore>::define() {
  using namespace ml::feature_store_classes;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyFeatureStore>("verided.ml.FeatureStore", kFeatureStoreDoc)
      .constructor<&make_feature_store>({arg("dir", none)})
      .text_signature("FeatureStore(dir=None)")
      .method<&store_save>("save", kSaveDoc,
                           {"name", "features", "feature_names", arg("version", none), arg("source", none),
                            arg("pipeline_hash", none)})
      .method<&store_load>("load", "Load `(features, metadata)` for `name`; `version=None` selects latest.",
                           {"name", arg("version", none)})
      .method<&store_list>("list", "List all feature sets as `{name, version, metadata}` dicts.", {})
      .method<&store_delete>("delete", "Delete a feature set; `version=None` deletes ALL versions.",
                             {"name", arg("version", none)})
      .method<&store_latest_version>("latest_version",
                                     "The latest version of `name`, or `None` if it does not exist.", {"name"})
      .repr<&store_repr>();
}

}  // namespace verided::py
