// The ONNX description export: a model described in the vocabulary of ONNX (a graph of
// nodes, input and output tensors and initializers, plus model metadata), written as the
// engine's pretty JSON document, not as an ONNX protocol-buffer file. The target must end in
// .onnx or .zmdx and is confined, failing closed, to a list of allowed root directories:
// every check runs before anything is created, so a refused export leaves the disk as it
// was. The document replaces the target atomically. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/engine/json_doc.hpp"
#include "ml/engine/model_registry.hpp"

namespace verided::ml::engine::onnx {

using core::MlError;

struct OnnxAttribute {
  std::variant<double, std::vector<std::int64_t>, std::vector<double>, std::string> value;  // Float, Ints, Floats, String
};

struct OnnxNode {
  std::string op_type;
  std::vector<std::string> inputs, outputs;
  std::unordered_map<std::string, OnnxAttribute> attributes;
};

struct OnnxInitializer {
  std::vector<double> data;
  std::vector<std::int64_t> shape;
};

struct OnnxGraph {
  std::vector<OnnxNode> nodes;
  std::vector<json_doc::ValueInfo> inputs, outputs;
  std::unordered_map<std::string, OnnxInitializer> initializers;
};

struct OnnxMetadata {
  std::string model_name;
  std::uint64_t model_version = 1;
  std::string producer;
  std::int64_t opset_version = 0;
  bool operator==(const OnnxMetadata&) const = default;
};

struct OnnxModel {
  OnnxGraph graph;
  OnnxMetadata metadata;
};

inline constexpr std::size_t kMaxNodes = 65'536;
inline constexpr std::size_t kMaxInitializerValues = 64 * 1'048'576;
inline constexpr std::size_t kMaxComponentBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 3'072;

// One input "X" of shape [-1, n_features], one output "output" of shape [-1, 1], no nodes.
OnnxModel metadata_model(const std::string& model_name, std::uint64_t n_features, std::int64_t opset_version);
// The whole document text.
std::string document_text(const OnnxModel& model, std::int64_t opset_version);

Result<OnnxMetadata, MlError> export_to_onnx(const OnnxModel& model, std::int64_t opset_version,
                                             const std::string& output_path,
                                             const std::vector<std::string>& allowed_roots);
Result<OnnxMetadata, MlError> export_artifact(const core::ModelArtifact& artifact, std::int64_t opset_version,
                                              const std::string& output_path,
                                              const std::vector<std::string>& allowed_roots);
// The registered version (the latest when none is given) exported from its artefact.
Result<OnnxMetadata, MlError> export_registered(RegistryStorage& registry, const std::string& name,
                                                std::optional<std::uint32_t> version, std::int64_t opset_version,
                                                const std::string& output_path,
                                                const std::vector<std::string>& allowed_roots);

}  // namespace verided::ml::engine::onnx
