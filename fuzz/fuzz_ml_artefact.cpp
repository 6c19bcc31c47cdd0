// Fuzzes the ML library's file readers: the model artefact ("ZMDL" header and packed body)
// and the feature matrix file ("ZMDL_V01" header, row and column counts, values). The first
// byte picks the reader; the rest is the file. Any bytes must be read or refused with an
// error, never crash or reserve what the file does not hold. An accepted artefact writes
// back to bytes that read as the same artefact, and its ONNX description declares the
// feature count it carries; an accepted feature file holds exactly rows x columns values,
// writes back to the same bytes, and a model predicts on it, one answer per row, or refuses
// its shape, without reading outside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "ml/core/array.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/engine/feature_files.hpp"
#include "ml/engine/onnx.hpp"
#include "ml/neighbors/nearest_centroid.hpp"

namespace mlcore = verided::ml::core;
namespace engine = verided::ml::engine;
namespace json = verided::core::json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// The description's one input "X" has the shape [-1, n_features] and its metadata names the
// model; read from the document text, not from the structure that wrote it.
void check_onnx_declares(const json::Json& doc, const std::string& model_name, std::int64_t n_features) {
  const json::Json* graph = doc.find("graph");
  const json::Json* inputs = graph ? graph->find("inputs") : nullptr;
  if (inputs == nullptr || !inputs->is_array() || inputs->as_array().size() != 1) fail();
  const json::Json& input = inputs->as_array().front();
  const json::Json* name = input.find("name");
  if (name == nullptr || !name->is_string() || name->as_string() != "X") fail();
  const json::Json* shape = input.find("shape");
  if (shape == nullptr || !(*shape == json::Json(json::Json::Array{json::Json(-1), json::Json(n_features)}))) fail();
  const json::Json* metadata = doc.find("metadata");
  const json::Json* written_name = metadata ? metadata->find("model_name") : nullptr;
  if (written_name == nullptr || !written_name->is_string() || written_name->as_string() != model_name) fail();
}

void check_artefact(std::string_view bytes) {
  auto read = mlcore::ModelArtifact::decode(bytes);
  if (!read) {
    if (read.error().message().empty()) fail();
    return;
  }
  const std::string written = read->encode();
  auto reread = mlcore::ModelArtifact::decode(written);
  // Compared by their bytes: a NaN among the numbers equals nothing, itself included.
  if (!reread || reread->encode() != written) fail();
  if (read->metadata.n_features > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  const auto description = engine::onnx::metadata_model(read->algorithm_name, read->metadata.n_features, 15);
  auto doc = json::parse(engine::onnx::document_text(description, 15));
  if (!doc) fail();
  check_onnx_declares(*doc, read->algorithm_name, static_cast<std::int64_t>(read->metadata.n_features));
}

// A classifier over `cols` features with two classes, built without fitting.
verided::ml::neighbors::FittedNearestCentroid centroid_model(std::size_t cols) {
  mlcore::Matrix centroids(2, cols);
  for (std::size_t j = 0; j < cols; ++j) centroids(1, j) = 1.0;
  return verided::ml::neighbors::FittedNearestCentroid({0.0, 1.0}, std::move(centroids));
}

void check_features(std::string_view bytes) {
  auto read = engine::decode_features(bytes);
  if (!read) {
    if (read.error().message().empty()) fail();
    return;
  }
  if (read->values().size() != read->rows() * read->cols()) fail();
  if (engine::encode_features(read->view()) != bytes) fail();
  constexpr std::size_t kFixedCols = 3;
  for (const std::size_t cols : {read->cols(), kFixedCols}) {
    if (cols == 0 || cols > 64) continue;
    auto predicted = centroid_model(cols).predict(read->view());
    if (predicted && predicted->size() != read->rows()) fail();
    if (!predicted && cols == read->cols() && read->rows() > 0) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) check_artefact(bytes);
  else check_features(bytes);
  return 0;
}
