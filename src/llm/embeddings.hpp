// The embedding wire formats of the Ollama, Hugging Face Inference (array rows and the
// text-embeddings-inference record form) and OpenAI endpoints: request bodies and reply
// decoders giving one vector of 64-bit floats per entry, in order. The Gemini format lives
// with the Gemini codec. Every decoder refuses an entry it cannot read (a skipped entry
// would pair the vectors after it with the wrong texts). No partial result comes with an
// error.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "llm/wire_error.hpp"

namespace verided::llm {

using EmbeddingVectors = std::vector<std::vector<double>>;

namespace ollama {
// {"input": [texts], "model": model}.
core::json::Json embed_request_body(std::string_view model, const std::vector<std::string>& texts);
// Every element of "embeddings" must be an array of numbers.
Result<EmbeddingVectors, WireError> parse_embed_response(std::string_view body);
Result<EmbeddingVectors, WireError> embedding_rows(const core::json::Json::Array& elements);
}  // namespace ollama

namespace huggingface {
// {"inputs": [texts]}; the model is in the URL.
core::json::Json embedding_request_body(const std::vector<std::string>& texts);
// A non-empty array whose first element's type (object or array) picks the reader.
Result<EmbeddingVectors, WireError> parse_embedding_response(std::string_view body);
Result<EmbeddingVectors, WireError> embedding_rows(const core::json::Json::Array& elements);
Result<EmbeddingVectors, WireError> tei_records(const core::json::Json::Array& elements);
}  // namespace huggingface

namespace openai {
// (index, vector) of each "data" element, which must have a non-negative integer "index"
// and an "embedding" array of numbers.
Result<std::vector<std::pair<std::uint64_t, std::vector<double>>>, WireError> embedding_entry(
    const core::json::Json::Array& data);
// The vectors of an embeddings reply ordered by index (stable for equal indices).
Result<EmbeddingVectors, WireError> parse_embeddings_response(std::string_view body);
}  // namespace openai

}  // namespace verided::llm
