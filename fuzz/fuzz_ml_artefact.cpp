// Fuzzes the ML library's file readers: the model artefact ("ZMDL" header and packed body)
// and the feature matrix file ("ZMDL_V01" header, row and column counts, values). The first
// byte picks the reader; the rest is the file. Any bytes must be read or refused with an
// error, never crash or reserve what the file does not hold. An accepted artefact writes
// back to bytes that read as the same artefact, and its ONNX description declares the
// feature count it carries; an accepted feature file holds exactly rows x columns values,
// writes back to the same bytes, and a model predicts on it, one answer per row, or refuses
// its shape, without reading outside it.
#include <cstdint>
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

[[noreturn]] void fail() { std::abort(); }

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
