// InferenceEngineCore: text generation for one base model plus hot-swappable adapters over
// an InferenceBackend. Around the backend it keeps the load-path policy, the adapter
// registry, the in-flight counter and the set of adapters being hot-swapped (draining).
// Generation holds the backend's lock shared; loading a model, loading or removing an
// adapter and the body of a hot-swap hold it exclusively. A hot-swap refuses new requests
// naming the old adapter, waits (with a time-out) until nothing is in flight, then replaces
// the adapter.
//
// Thread-safe: every operation may run from any task on any thread at once. Batch tasks and
// the stream's forwarding task are spawned on the executor of the task that calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "align_serving/adapter_manager.hpp"
#include "align_serving/in_flight_counter.hpp"
#include "align_serving/inference_backend.hpp"
#include "async/task.hpp"

namespace verided::align_serving {

inline constexpr std::string_view kEngineTarget = "verided_align_serving::engine";
inline constexpr std::size_t kStreamCapacity = 32;

class InferenceEngineCore {
 public:
  // Refuses a configuration whose batches could never get a permit (max_concurrent_requests 0).
  static Result<std::shared_ptr<InferenceEngineCore>, EngineError> create(EngineConfig config,
                                                                           std::unique_ptr<InferenceBackend> backend);

  async::Task<Result<void, EngineError>> load_model(std::string path, ModelParams params);
  async::Task<Result<AdapterId, EngineError>> load_adapter(std::string path, float scale);
  async::Task<Result<void, EngineError>> remove_adapter(AdapterId id);
  // Without a time-out, the configuration's drain time-out.
  async::Task<Result<AdapterId, EngineError>> hot_swap_adapter(AdapterId old_id, std::string new_path, float new_scale,
                                                               std::optional<std::chrono::nanoseconds> timeout);
  async::Task<Result<InferenceResponse, EngineError>> generate(InferenceRequest request);
  // One entry per request, in request order; the call itself never fails.
  async::Task<std::vector<Result<InferenceResponse, EngineError>>> batch_generate(std::vector<InferenceRequest> requests);
  // The receiving end of a channel of kStreamCapacity items fed by a forwarding task that
  // holds the shared lock and counts the request until the backend stream ends or the
  // receiver is dropped.
  async::Task<Result<TokenStreamPtr, EngineError>> generate_stream(InferenceRequest request);
  async::Task<std::optional<ModelInfo>> model_info();
  async::Task<bool> is_ready();
  std::uint64_t in_flight_count() const { return in_flight_.get(); }

  const DefaultAdapterManager& adapters() const { return adapters_; }
  const EngineConfig& config() const { return config_; }

  struct Shared;

 private:
  InferenceEngineCore(EngineConfig config, std::unique_ptr<InferenceBackend> backend);

  Result<void, EngineError> check_draining(const InferenceRequest& request) const;
  void register_loaded(const AdapterId& id, const std::filesystem::path& path, float scale) const;

  EngineConfig config_;
  std::shared_ptr<Shared> shared_;  // the backend behind its read-write lock
  DefaultAdapterManager adapters_;
  InFlightCounter in_flight_;
  std::shared_ptr<core::ShardedMap<bool>> draining_;
};

// The name of an adapter loaded from `path`: its file stem (".hidden" stays whole), with
// invalid UTF-8 replaced; empty when the path has no final normal component.
std::string adapter_name_from_path(const std::filesystem::path& path);

}  // namespace verided::align_serving
