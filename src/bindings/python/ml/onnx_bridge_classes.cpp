// The ONNX export from Python: the arguments (or a dict shaped like a stored model
// artefact) converted, then the engine's export, which applies every rule about the
// destination. Its refusals reach Python as ValueError "onnx export: {display text}".
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/ml/onnx_bridge_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace ml {
namespace onnx_bridge_ops {

namespace onnx = ::verided::ml::engine::onnx;
namespace mlcore = ::verided::ml::core;
using ::verided::core::text_forms::string_debug;

// Turns an engine error into the ValueError that Python sees. Both a refused export and a feature
// count refused here go through it, so callers can rely on the one prefix.
ErrorValue export_error(const mlcore::MlError& error) { return value_error("onnx export: " + error.message()); }

// Shared tail of both exports: an engine refusal becomes a ValueError, and a success is moved into
// the record that Python receives.
PyResult<PyOnnxMetadata> exported(Result<onnx::OnnxMetadata, mlcore::MlError> done) {
  if (!done) return std::unexpected(export_error(done.error()));
  return PyOnnxMetadata{std::move(*done)};
}

// The input shape holds the feature count as a signed 64-bit dimension; a larger count
// would be written as a negative one.
PyResult<void> check_feature_count(std::uint64_t n_features) {
  // The limit is 9223372036854775807 (2^63 - 1). That count passes, while 9223372036854775808
  // still fits the unsigned argument but is refused here, before any model is built from it.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (n_features <= kMax) return {};
  return std::unexpected(export_error(mlcore::MlError::invalid_input(
      fmt::format("onnx export: n_features must be <= {}, got {}", kMax, n_features))));
}

// The bridge has no state, since both exports are bound as static methods; an instance made from
// Python adds nothing to them.
PyOnnxBridge make_bridge() { return {}; }

// Exports a description built from the arguments alone. The feature count is checked first,
// because the model built next takes it into its graph; the destination rules are left to the
// engine, whose refusal comes back through exported.
PyResult<PyOnnxMetadata> export_to_onnx_metadata(std::string model_name, std::uint64_t n_features,
                                                 std::int64_t opset_version, PathArg output_path,
                                                 std::vector<PathArg> allowed_roots) {
  if (auto ok = check_feature_count(n_features); !ok) return std::unexpected(ok.error());
  // The same opset version goes into the model and into the export call, so the two must be kept
  // in step when this is changed.
  const onnx::OnnxModel model = onnx::metadata_model(model_name, n_features, opset_version);
  return exported(onnx::export_to_onnx(model, opset_version, output_path, path_texts(std::move(allowed_roots))));
}

// A required key converted by `Loader<T>`; a missing one is the KeyError naming it.
template <class T>
PyResult<T> required_key(PyObject* dict, const char* key) {
  PyObject* item = PyDict_GetItemString(dict, key);  // borrowed; no __missing__
  // PyDict_GetItemString suppresses lookup errors and returns null for them too, so no Python
  // error is pending here and the KeyError is made from scratch.
  if (item == nullptr)
    return std::unexpected(ErrorValue{{&PyExc_KeyError}, fmt::format("artifact missing '{}'", key)});
  Loader<T> loader;
  // A value of the wrong type is reported with the error the loader left pending, not as a missing
  // key.
  if (!loader.load(item)) return std::unexpected(pending_error());
  return T(loader.get());
}

// An optional key: absent leaves `target` as it is; None is a value like any other.
template <class T, class U>
PyResult<void> optional_key(PyObject* dict, const char* key, U& target) {
  // The target's own initial value serves as the default, so this function needs none. T is the
  // type read from Python and U the type of the field, which only has to accept a T by assignment.
  PyObject* item = PyDict_GetItemString(dict, key);
  if (item == nullptr) return {};
  Loader<T> loader;
  if (!loader.load(item)) return std::unexpected(pending_error());
  target = loader.get();
  return {};
}

// Reads the dict into an artifact record. Required keys are looked up in a fixed order, so a dict
// lacking both n_samples and n_features raises the KeyError for n_samples. Keys other than the six
// read here are ignored without an error, which means a misspelt optional key silently leaves its
// default in place.
PyResult<mlcore::ModelArtifact> artifact_from(PyObject* dict) {
  mlcore::ModelArtifact artifact;
  auto name = required_key<std::string>(dict, "algorithm_name");
  if (!name) return std::unexpected(name.error());
  auto n_samples = required_key<std::uint64_t>(dict, "n_samples");
  if (!n_samples) return std::unexpected(n_samples.error());
  auto n_features = required_key<std::uint64_t>(dict, "n_features");
  if (!n_features) return std::unexpected(n_features.error());
  // The required fields are filled only once all three have been converted.
  artifact.algorithm_name = std::move(*name);
  artifact.metadata.n_samples = *n_samples;
  artifact.metadata.n_features = *n_features;
  // The three optional keys write straight into the record. A failed conversion abandons the whole
  // record, so a half-filled one never reaches the engine.
  if (auto ok = optional_key<double>(dict, "fit_time_secs", artifact.metadata.fit_time_secs); !ok)
    return std::unexpected(ok.error());
  if (auto ok = optional_key<std::uint64_t>(dict, "n_iterations", artifact.metadata.n_iterations); !ok)
    return std::unexpected(ok.error());
  if (auto ok = optional_key<std::vector<std::string>>(dict, "feature_names", artifact.metadata.feature_names); !ok)
    return std::unexpected(ok.error());
  return artifact;
}

// Same path as export_to_onnx_metadata, except that the model comes from the stored artifact's
// fields. The dict is converted in full before the count check, so a missing key is reported ahead
// of an oversized n_features.
PyResult<PyOnnxMetadata> export_from_artifact_dict(DictArg artifact, std::int64_t opset_version,
                                                   PathArg output_path, std::vector<PathArg> allowed_roots) {
  auto record = artifact_from(artifact.dict.get());
  if (!record) return std::unexpected(record.error());
  if (auto ok = check_feature_count(record->metadata.n_features); !ok) return std::unexpected(ok.error());
  return exported(onnx::export_artifact(*record, opset_version, output_path, path_texts(std::move(allowed_roots))));
}

// The getters return copies, so nothing Python does with a result can change the record.
std::string metadata_model_name(const PyOnnxMetadata& self) { return self.record.model_name; }
std::uint64_t metadata_model_version(const PyOnnxMetadata& self) { return self.record.model_version; }
std::string metadata_producer(const PyOnnxMetadata& self) { return self.record.producer; }
std::int64_t metadata_opset_version(const PyOnnxMetadata& self) { return self.record.opset_version; }

// Builds a new dict on each call, so a caller may alter it freely. A failure while adding an entry
// surfaces once, as the null that finish returns with the Python error pending.
PyResult<PyRef> metadata_to_dict(const PyOnnxMetadata& self) {
  PyRef dict = DictBuilder{}
                   .add("model_name", self.record.model_name)
                   .add("model_version", self.record.model_version)
                   .add("producer", self.record.producer)
                   .add("opset_version", self.record.opset_version)
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The two strings go through string_debug so that odd characters in a model name stay readable;
// the two numbers are printed plainly.
std::string metadata_repr(const PyOnnxMetadata& self) {
  return fmt::format("OnnxMetadata(model_name={}, model_version={}, producer={}, opset_version={})",
                     string_debug(self.record.model_name), self.record.model_version,
                     string_debug(self.record.producer), self.record.opset_version);
}

constexpr const char kBridgeDoc[] = "Cross-language ONNX export bridge.";
constexpr const char kExportMetadataDoc[] =
    "Exports a Phase-1 metadata-only ONNX model to `output_path`.\n"
    "\n"
    "The destination is checked before anything is written; every rule below is applied by\n"
    "the engine's export operation, and this wrapper adds none of its own:\n"
    "\n"
    "- `output_path` MUST canonicalize under one of `allowed_roots`\n"
    "- filename MUST end in `.zmdx` or `.onnx`\n"
    "- `opset_version` MUST be > 0\n"
    "- empty `allowed_roots` is fail-closed rejected\n"
    "\n"
    "`n_features` controls the graph's input tensor shape: `[-1,\n"
    "n_features]`. For non-tabular models that do not have a\n"
    "well-defined feature count, pass 1.";
// The key names and their split into required and optional must match what artifact_from reads,
// since this text is the only description of the dict that Python users see.
constexpr const char kExportArtifactDoc[] =
    "Exports a registry-stored artifact (passed as a Python dict matching\n"
    "`ModelArtifact`'s field schema) to ONNX.\n"
    "\n"
    "Required dict keys: `algorithm_name` (str), `n_samples` (int),\n"
    "`n_features` (int). Optional: `feature_names` (list[str]),\n"
    "`fit_time_secs` (float, default 0.0), `n_iterations` (int).";
constexpr const char kMetadataDoc[] =
    "Cross-SDK metadata returned by an ONNX export.\n"
    "\n"
    "The four fields are byte-shape parity-pinned with verided-py's\n"
    "`OnnxExportResult` summary (see `test-vectors/onnx-bridge-metadata.json`).";
constexpr const char kToDictDoc[] =
    "Returns the metadata as a plain Python dict (key set is parity-\n"
    "pinned with verided-py's `OnnxExportResult.to_dict()`).";

}  // namespace onnx_bridge_ops
}  // namespace ml

// The names in each list are the Python keywords of the C++ parameters, matched by position, so
// reordering a function's parameters means reordering its list as well.
ClassDef<ml::PyOnnxBridge> PyClass<ml::PyOnnxBridge>::define() {
  using namespace ml::onnx_bridge_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyOnnxBridge>("verided.ml.OnnxBridge", kBridgeDoc)
      .constructor<&make_bridge>({})
      .text_signature("OnnxBridge()")
      .static_method<&export_to_onnx_metadata>(
          "export_to_onnx_metadata", kExportMetadataDoc,
          {"model_name", "n_features", "opset_version", "output_path", "allowed_roots"})
      .static_method<&export_from_artifact_dict>("export_from_artifact_dict", kExportArtifactDoc,
                                                 {"artifact", "opset_version", "output_path", "allowed_roots"});
}
// Only getters, to_dict and repr are bound, with no setter and no constructor; the exports above
// are what produce these objects.
ClassDef<ml::PyOnnxMetadata> PyClass<ml::PyOnnxMetadata>::define() {
  using namespace ml::onnx_bridge_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyOnnxMetadata>("verided.ml.OnnxMetadata", kMetadataDoc)
      .getter<&metadata_model_name>("model_name", "Human-readable model identifier (typically the algorithm name).")
      .getter<&metadata_model_version>("model_version", "Sequential model version recorded at export time.")
      .getter<&metadata_producer>("producer", "Producer string. Always \"verided-ml\" in this SDK's first phase.")
      .getter<&metadata_opset_version>("opset_version", "ONNX opset version targeted.")
      .method<&metadata_to_dict>("to_dict", kToDictDoc, {})
      .repr<&metadata_repr>();
}

}  // namespace verided::py
