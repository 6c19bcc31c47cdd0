#include "llm/embeddings.hpp"

#include <algorithm>

#include "core/json/reader.hpp"
#include "llm/internal/codec_json.hpp"

namespace verided::llm {

using core::json::Json;
using core::json::JsonObject;
using namespace codec_json;

namespace {

Json text_array(const std::vector<std::string>& texts) {
  Json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

// The members of `row`, all of which must be numbers.
Result<std::vector<double>, WireError> strict_vector(const Json::Array& row,
                                                      std::string_view not_number) {
  std::vector<double> out;
  out.reserve(row.size());
  for (const Json& v : row) {
    auto x = number_of(v);
    if (!x) return unexpected(WireError::malformed(std::string(not_number)));
    out.push_back(*x);
  }
  return out;
}

Result<EmbeddingVectors, WireError> rows(const Json::Array& elements, std::string_view not_array,
                                          std::string_view not_number) {
  EmbeddingVectors out;
  out.reserve(elements.size());
  for (const Json& element : elements) {
    const Json::Array* row = element.if_array();
    if (!row) return unexpected(WireError::malformed(std::string(not_array)));
    auto vector = strict_vector(*row, not_number);
    if (!vector) return unexpected(std::move(vector.error()));
    out.push_back(std::move(*vector));
  }
  return out;
}

Result<Json, WireError> parse_body(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  return std::move(*root);
}

}  // namespace

namespace ollama {

Json embed_request_body(std::string_view model, const std::vector<std::string>& texts) {
  return object("input", text_array(texts), "model", std::string(model));
}

Result<EmbeddingVectors, WireError> embedding_rows(const Json::Array& elements) {
  return rows(elements, "embedding element is not an array in Ollama response",
              "embedding value is not a number in Ollama response");
}

Result<EmbeddingVectors, WireError> parse_embed_response(std::string_view body) {
  auto root = parse_body(body);
  if (!root) return unexpected(std::move(root.error()));
  const Json::Array* embeddings = array_member(&*root, "embeddings");
  if (!embeddings)
    return unexpected(WireError::malformed("missing 'embeddings' array in Ollama response"));
  return embedding_rows(*embeddings);
}

}  // namespace ollama

namespace huggingface {

namespace {
constexpr std::string_view kUnexpected = "unexpected embedding response format from HuggingFace";
constexpr std::string_view kNotNumber = "embedding value is not a number";
}  // namespace

Json embedding_request_body(const std::vector<std::string>& texts) {
  return object("inputs", text_array(texts));
}

Result<EmbeddingVectors, WireError> embedding_rows(const Json::Array& elements) {
  return rows(elements, "embedding element is not an array", kNotNumber);
}

Result<EmbeddingVectors, WireError> tei_records(const Json::Array& elements) {
  EmbeddingVectors out;
  out.reserve(elements.size());
  for (const Json& element : elements) {
    const Json::Array* embedding =
        element.is_object() ? array_member(&element, "embedding") : nullptr;
    if (!embedding)
      return unexpected(
          WireError::malformed("missing 'embedding' field in TEI response object"));
    auto vector = strict_vector(*embedding, kNotNumber);
    if (!vector) return unexpected(std::move(vector.error()));
    out.push_back(std::move(*vector));
  }
  return out;
}

Result<EmbeddingVectors, WireError> parse_embedding_response(std::string_view body) {
  auto root = parse_body(body);
  if (!root) return unexpected(std::move(root.error()));
  const Json::Array* elements = root->if_array();
  if (!elements || elements->empty())
    return unexpected(WireError::malformed(std::string(kUnexpected)));
  if (elements->front().is_object()) return tei_records(*elements);
  if (elements->front().is_array()) return embedding_rows(*elements);
  return unexpected(WireError::malformed(std::string(kUnexpected)));
}

}  // namespace huggingface

namespace openai {

// A skipped entry would pair the vectors after it with the wrong texts, and a skipped
// value would shorten a vector: both are refused.
Result<std::vector<std::pair<std::uint64_t, std::vector<double>>>, WireError> embedding_entry(
    const Json::Array& data) {
  std::vector<std::pair<std::uint64_t, std::vector<double>>> out;
  out.reserve(data.size());
  for (const Json& element : data) {
    const auto index = element.is_object() ? count_of(element.find("index")) : std::nullopt;
    const Json::Array* embedding = element.is_object() ? array_member(&element, "embedding") : nullptr;
    if (!index || !embedding)
      return unexpected(WireError::malformed(
          "embedding entry without an index and an embedding array in OpenAI response"));
    auto vector = strict_vector(*embedding, "embedding value is not a number in OpenAI response");
    if (!vector) return unexpected(std::move(vector.error()));
    out.emplace_back(*index, std::move(*vector));
  }
  return out;
}

Result<EmbeddingVectors, WireError> parse_embeddings_response(std::string_view body) {
  auto root = parse_body(body);
  if (!root) return unexpected(std::move(root.error()));
  const Json::Array* data = array_member(&*root, "data");
  if (!data)
    return unexpected(
        WireError::malformed("missing 'data' array in OpenAI embeddings response"));
  auto entries = embedding_entry(*data);
  if (!entries) return unexpected(std::move(entries.error()));
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  EmbeddingVectors out;
  out.reserve(entries->size());
  for (auto& entry : *entries) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace openai

}  // namespace verided::llm
