// InferenceBackend: the interface of the model runtime behind the inference engine (a GGUF
// runtime such as llama.cpp; none ships with this system). TokenStream: the asynchronous
// stream of tokens a streamed generation yields, item by item, until it ends.
//
// Thread safety: the engine calls generate, generate_stream, model_info and is_ready from
// several tasks at once (under its shared lock) and the loading operations alone (under its
// exclusive lock); an implementation must allow that much concurrency.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "align_serving/adapter.hpp"
#include "align_serving/engine_error.hpp"
#include "align_serving/inference_records.hpp"
#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::align_serving {

using StreamItem = Result<StreamToken, EngineError>;

class TokenStream {
 public:
  virtual ~TokenStream() = default;
  // The next item, or nullopt once the stream has ended.
  virtual async::Task<std::optional<StreamItem>> next() = 0;
};

using TokenStreamPtr = std::unique_ptr<TokenStream>;

class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;
  virtual async::Task<Result<void, EngineError>> load_model(std::filesystem::path path, ModelParams params) = 0;
  // The backend assigns the new adapter's id.
  virtual async::Task<Result<AdapterId, EngineError>> load_adapter(std::filesystem::path path, float scale) = 0;
  virtual async::Task<Result<void, EngineError>> unload_adapter(AdapterId id) = 0;
  virtual async::Task<Result<InferenceResponse, EngineError>> generate(InferenceRequest request) = 0;
  virtual async::Task<Result<TokenStreamPtr, EngineError>> generate_stream(InferenceRequest request) = 0;
  virtual std::optional<ModelInfo> model_info() const = 0;
  virtual bool is_ready() const = 0;
};

}  // namespace verided::align_serving
