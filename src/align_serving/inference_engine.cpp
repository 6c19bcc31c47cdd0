/*
 * Puts checks, request counting and locking between callers and one inference backend. Single,
 * batched and streamed generation validate the sampling settings and look for draining marks
 * first, then count the request and take the shared lock before reaching the backend. Batches and
 * streams do that second part in spawned tasks, which co-own the lock and backend and hand their
 * results back through channels. A hot-swap builds on the same pieces: it marks the old adapter,
 * polls the in-flight count until it reads zero, then takes the exclusive lock to unload and load.
 */
#include "align_serving/inference_engine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cmath>
#include <exception>

#include "async/async_rw_lock.hpp"
#include "async/permit_semaphore.hpp"
#include "async/runtime.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::align_serving {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using observability::Level;

// Held through a shared_ptr because spawned batch and stream tasks keep using the lock and the
// backend after the call that started them has returned.
struct InferenceEngineCore::Shared {
  explicit Shared(std::unique_ptr<InferenceBackend> b) : backend(std::move(b)) {}
  async::AsyncRwLock lock;
  std::unique_ptr<InferenceBackend> backend;
};

namespace {

using ResponseResult = Result<InferenceResponse, EngineError>;
// nullopt is the end-of-stream marker the forwarding task sends last.
using EngineStreamChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<StreamItem>)>;
using BatchSlot = asio::experimental::concurrent_channel<void(boost::system::error_code, ResponseResult)>;

// The drain loop doubles its pause from the first value up to the cap: 1, 2, 4, 8, 16, 32, then 50
// ms for each later round.
constexpr auto kDrainFirstPause = std::chrono::milliseconds(1);
constexpr auto kDrainPauseCap = std::chrono::milliseconds(50);

Result<void, EngineError> engine_scale_check(float scale) {
  if (std::isfinite(scale)) return {};
  return unexpected(EngineError::invalid_sampling("adapter scale must be finite, got " + f32_text(scale)));
}

Result<fs::path, EngineError> engine_path_test(const EngineConfig& config, const std::string& path) {
  return PathPolicy::check(config.path_policy, path);
}

// The receiving end: dropping it closes the channel, so the forwarding task's next send
// fails and it stops reading the backend.
class ChannelTokenStream final : public TokenStream {
 public:
  explicit ChannelTokenStream(std::shared_ptr<EngineStreamChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelTokenStream() override { channel_->close(); }

  // An end marker and a channel error both finish the stream. ended_ makes that final, so later
  // calls return nullopt without waiting on a channel that may get no further item.
  async::Task<std::optional<StreamItem>> next() override {
    if (ended_) co_return std::nullopt;
    auto [ec, item] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !item) {
      ended_ = true;
      co_return std::nullopt;
    }
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    co_return std::move(item);
  }

 private:
  std::shared_ptr<EngineStreamChannel> channel_;
  bool ended_ = false;
};

// Sends one item; false when the receiver is gone.
async::Task<bool> engine_stream_send(std::shared_ptr<EngineStreamChannel> channel, std::optional<StreamItem> item) {
  auto [ec] = co_await channel->async_send(boost::system::error_code{}, std::move(item),
                                           asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Runs detached, so it has no caller to report to: what goes wrong in opening the backend stream
// travels through the channel as an ordinary item, followed by the end marker.
async::Task<void> engine_forward_stream(std::shared_ptr<InferenceEngineCore::Shared> shared, InFlightCounter counter,
                                        InferenceRequest request, std::shared_ptr<EngineStreamChannel> channel) {
  // Counted before waiting for the lock, so a hot-swap also sees a stream that is still queued.
  // Locals are destroyed in reverse order: the backend stream goes first, then the lock, then the
  // count.
  InFlightGuard counted(counter);
  auto locking = shared->lock.read();
  async::AsyncRwLock::ReadGuard held = co_await std::move(locking);
  auto opening = shared->backend->generate_stream(std::move(request));
  Result<TokenStreamPtr, EngineError> opened = co_await std::move(opening);
  if (!opened) {
    auto sending = engine_stream_send(channel, StreamItem(unexpected(std::move(opened.error()))));
    (void)co_await std::move(sending);
  } else {
    TokenStreamPtr stream = std::move(*opened);
    for (;;) {
      auto reading = stream->next();
      std::optional<StreamItem> item = co_await std::move(reading);
      // Only nullopt ends the loop here. An item that carries an error is forwarded like a token,
      // and reading goes on until the backend ends its stream or the receiver is gone.
      if (!item) break;
      auto sending = engine_stream_send(channel, std::move(item));
      if (!co_await std::move(sending)) break;
    }
  }
  auto ending = engine_stream_send(channel, std::nullopt);
  (void)co_await std::move(ending);
}

// The permit comes before the lock, so tasks waiting for their turn in the batch do not hold the
// backend's lock meanwhile. On exit the lock is released first, then the count, then the permit.
async::Task<ResponseResult> engine_batch_task(std::shared_ptr<InferenceEngineCore::Shared> shared,
                                              InFlightCounter counter, std::shared_ptr<async::PermitSemaphore> permits,
                                              InferenceRequest request) {
  auto acquiring = permits->acquire();
  async::PermitSemaphore::Outcome outcome = co_await std::move(acquiring);
  if (outcome != async::PermitSemaphore::Outcome::Acquired)
    co_return unexpected(EngineError::internal("task join error: permit refused"));
  async::Permit permit(permits);
  InFlightGuard counted(counter);
  auto locking = shared->lock.read();
  async::AsyncRwLock::ReadGuard held = co_await std::move(locking);
  auto generating = shared->backend->generate(std::move(request));
  ResponseResult out = co_await std::move(generating);
  co_return out;
}

// Rethrowing is the way to get at the object behind an exception_ptr; what is not derived from
// std::exception gets a fixed text.
std::string engine_exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

// Only the last extension is cut: "adapters/tone.v2.bin" gives "tone.v2". A path ending in a slash
// has an empty filename and gives an empty name.
std::string adapter_name_from_path(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return core::utf8::replace_invalid(name.stem().native());
}

InferenceEngineCore::InferenceEngineCore(EngineConfig config, std::unique_ptr<InferenceBackend> backend)
    : config_(std::move(config)),
      shared_(std::make_shared<Shared>(std::move(backend))),
      draining_(std::make_shared<core::ShardedMap<bool>>()) {}

Result<std::shared_ptr<InferenceEngineCore>, EngineError> InferenceEngineCore::create(
    EngineConfig config, std::unique_ptr<InferenceBackend> backend) {
  if (config.max_concurrent_requests == 0)
    return unexpected(EngineError::internal("max_concurrent_requests must be at least 1"));
  // The constructor is private, which std::make_shared could not call, hence the plain new.
  return std::shared_ptr<InferenceEngineCore>(new InferenceEngineCore(std::move(config), std::move(backend)));
}

// One draining adapter is enough to refuse the whole request. Marks are keyed by the id's text
// form, the same key hot_swap_adapter inserts and erases; a request without adapters passes.
Result<void, EngineError> InferenceEngineCore::check_draining(const InferenceRequest& request) const {
  for (const AdapterId& id : request.adapter_ids) {
    if (draining_->get(id.to_string()).value_or(false)) return unexpected(EngineError::backend_not_ready());
  }
  return {};
}

void InferenceEngineCore::register_loaded(const AdapterId& id, const fs::path& path, float scale) const {
  std::string name = adapter_name_from_path(path);
  // The name is copied into info before it is moved into the metadata, so these two statements
  // must keep their order.
  AdapterInfo info{path, name, id, utc_now(), scale};
  AdapterMetadata metadata = AdapterMetadata::named(std::move(name));
  metadata.path = path;
  adapters_.insert(id, std::move(info), std::move(metadata));
}

async::Task<Result<void, EngineError>> InferenceEngineCore::load_model(std::string path, ModelParams params) {
  // The path is judged before the lock is requested, so a refused path neither waits for running
  // generations nor blocks new ones.
  auto tested = engine_path_test(config_, path);
  if (!tested) co_return unexpected(std::move(tested.error()));
  auto locking = shared_->lock.write();
  async::AsyncRwLock::WriteGuard held = co_await std::move(locking);
  auto loading = shared_->backend->load_model(std::move(*tested), params);
  Result<void, EngineError> out = co_await std::move(loading);
  co_return out;
}

async::Task<Result<AdapterId, EngineError>> InferenceEngineCore::load_adapter(std::string path, float scale) {
  if (auto finite = engine_scale_check(scale); !finite) co_return unexpected(std::move(finite.error()));
  auto tested = engine_path_test(config_, path);
  if (!tested) co_return unexpected(std::move(tested.error()));
  auto locking = shared_->lock.write();
  async::AsyncRwLock::WriteGuard held = co_await std::move(locking);
  // The tested path is not moved into the backend call, unlike in load_model, because
  // register_loaded needs it afterwards. Both use the path the policy returned, not the caller's
  // text.
  auto loading = shared_->backend->load_adapter(*tested, scale);
  Result<AdapterId, EngineError> id = co_await std::move(loading);
  if (id) register_loaded(*id, *tested, scale);
  co_return id;
}

async::Task<Result<void, EngineError>> InferenceEngineCore::remove_adapter(AdapterId id) {
  auto locking = shared_->lock.write();
  async::AsyncRwLock::WriteGuard held = co_await std::move(locking);
  auto unloading = shared_->backend->unload_adapter(id);
  Result<void, EngineError> out = co_await std::move(unloading);
  // The registry entry goes only once the backend has unloaded the adapter, and while the
  // exclusive lock is still held. A failed unload leaves the adapter listed.
  if (out) (void)adapters_.remove(id);
  co_return out;
}

// Works in three phases: mark and drain without the lock, unload and load under the exclusive
// lock, then update the registry. Up to the unload a failure leaves the old adapter in place; once
// it is unloaded there is no way back, and a failed load leaves neither adapter registered.
async::Task<Result<AdapterId, EngineError>> InferenceEngineCore::hot_swap_adapter(
    AdapterId old_id, std::string new_path, float new_scale, std::optional<std::chrono::nanoseconds> timeout) {
  // The new adapter is judged as load_adapter judges one.
  if (auto finite = engine_scale_check(new_scale); !finite) co_return unexpected(std::move(finite.error()));
  auto tested = engine_path_test(config_, new_path);
  if (!tested) co_return unexpected(std::move(tested.error()));
  const std::chrono::nanoseconds limit = timeout.value_or(config_.drain_timeout);
  const std::string old_text = old_id.to_string();
  observability::emit(Level::Info, kEngineTarget, "starting adapter hot-swap",
                      {{"old_adapter", old_text}, {"new_path", tested->string()}});
  // Set before the first look at the counter, so that new requests naming the old adapter are
  // turned away while the earlier ones finish.
  draining_->insert(old_text, true);

  const auto start = std::chrono::steady_clock::now();
  std::chrono::nanoseconds pause = kDrainFirstPause;
  for (;;) {
    // The count covers requests for other adapters too, and those are still admitted, so they can
    // prolong the drain. Because the count is tested before the time limit, a zero time-out still
    // succeeds when nothing is running.
    if (in_flight_.get() == 0) {
      observability::emit(Level::Debug, kEngineTarget, "in-flight requests drained");
      break;
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      // The old adapter is still loaded at this point. Without clearing the mark, requests naming
      // it would stay refused after the swap was given up.
      draining_->erase(old_text);
      co_return unexpected(EngineError::internal(
          fmt::format("hot-swap drain timeout: {} requests still in-flight", in_flight_.get())));
    }
    auto sleeping = async::sleep_for(pause);
    co_await std::move(sleeping);
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kDrainPauseCap);
  }

  // Declared outside the block so the result outlives the lock. The placeholder error is replaced
  // by the load, or the function returns before it is read.
  Result<AdapterId, EngineError> loaded = unexpected(EngineError::internal("hot-swap did not run"));
  {
    auto locking = shared_->lock.write();
    async::AsyncRwLock::WriteGuard held = co_await std::move(locking);
    auto unloading = shared_->backend->unload_adapter(old_id);
    Result<void, EngineError> unloaded = co_await std::move(unloading);
    if (!unloaded) {
      draining_->erase(old_text);
      co_return unexpected(std::move(unloaded.error()));
    }
    auto loading = shared_->backend->load_adapter(*tested, new_scale);
    loaded = co_await std::move(loading);
  }
  // The old adapter left the backend either way, so it leaves the registry too.
  (void)adapters_.remove(old_id);
  if (!loaded) {
    draining_->erase(old_text);
    observability::emit(Level::Warn, kEngineTarget, "adapter hot-swap failed after removing old adapter",
                        {{"old_adapter", old_text}, {"error", loaded.error().to_string()}});
    co_return loaded;
  }
  register_loaded(*loaded, *tested, new_scale);
  // Cleared only after the new adapter is registered. From here the old id is no longer refused as
  // draining, and the backend decides about requests that still name it.
  draining_->erase(old_text);
  observability::emit(Level::Info, kEngineTarget, "adapter hot-swap complete",
                      {{"old_adapter", old_text}, {"new_adapter", loaded->to_string()}});
  co_return loaded;
}

async::Task<ResponseResult> InferenceEngineCore::generate(InferenceRequest request) {
  if (auto valid = request.sampling.validate(); !valid) co_return unexpected(std::move(valid.error()));
  if (auto admitted = check_draining(request); !admitted) co_return unexpected(std::move(admitted.error()));
  // Counted before the wait for the lock, so a hot-swap does not take a queued request for a
  // finished one.
  InFlightGuard counted(in_flight_);
  auto locking = shared_->lock.read();
  async::AsyncRwLock::ReadGuard held = co_await std::move(locking);
  auto generating = shared_->backend->generate(std::move(request));
  ResponseResult out = co_await std::move(generating);
  co_return out;
}

// Validation is all or nothing, while later failures stay with their own entry. With three
// requests of which the second is invalid, entry 1 carries its own error, entries 0 and 2 carry
// the "batch aborted" error, and the backend is not called.
async::Task<std::vector<ResponseResult>> InferenceEngineCore::batch_generate(std::vector<InferenceRequest> requests) {
  std::vector<ResponseResult> results;
  results.reserve(requests.size());
  bool any_invalid = false;
  for (const InferenceRequest& r : requests) {
    auto valid = r.sampling.validate();
    any_invalid = any_invalid || !valid;
    results.push_back(valid ? ResponseResult(unexpected(EngineError::internal(
                                  "batch aborted: validation failure in another request")))
                            : ResponseResult(unexpected(std::move(valid.error()))));
  }
  if (any_invalid || requests.empty()) co_return results;

  auto executor = co_await asio::this_coro::executor;
  // Made anew for each call, so the limit applies within one batch and not across concurrent
  // batches. create() has refused a limit of 0, with which no task could start.
  auto permits = async::PermitSemaphore::create(config_.max_concurrent_requests);
  std::vector<std::shared_ptr<BatchSlot>> slots;
  slots.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // A request naming an adapter in a hot-swap is refused as a single request would be.
    if (auto admitted = check_draining(requests[i]); !admitted) {
      results[i] = unexpected(std::move(admitted.error()));
      // A null slot keeps slots and results aligned by index; the collecting loop skips it and
      // leaves the refusal in place.
      slots.push_back(nullptr);
      continue;
    }
    // Room for one result lets the completion handler's try_send succeed even when nobody is
    // receiving yet. The handler holds its own reference to the slot.
    auto slot = std::make_shared<BatchSlot>(executor, 1);
    slots.push_back(slot);
    asio::co_spawn(executor, engine_batch_task(shared_, in_flight_, permits, std::move(requests[i])),
                   [slot](std::exception_ptr failure, ResponseResult out) {
                     // An exception from the task becomes an error in this one entry, so the other
                     // requests of the batch still deliver their results.
                     if (failure)
                       out = unexpected(EngineError::internal("task join error: " + engine_exception_text(failure)));
                     slot->try_send(boost::system::error_code{}, std::move(out));
                   });
  }
  // Collected by index, whatever order the tasks finish in: a later task that ends early leaves
  // its result in its slot until its turn.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    auto [ec, out] = co_await slots[i]->async_receive(asio::as_tuple(asio::use_awaitable));
    results[i] = ec ? ResponseResult(unexpected(EngineError::internal("task join error: " + ec.message())))
                    : std::move(out);
  }
  co_return results;
}

// Returns as soon as the forwarding task is spawned, before the backend has opened its stream. Bad
// sampling settings and draining adapters are therefore reported by this result, but a backend
// that cannot open the stream is reported by the first item read.
async::Task<Result<TokenStreamPtr, EngineError>> InferenceEngineCore::generate_stream(InferenceRequest request) {
  if (auto valid = request.sampling.validate(); !valid) co_return unexpected(std::move(valid.error()));
  if (auto admitted = check_draining(request); !admitted) co_return unexpected(std::move(admitted.error()));
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<EngineStreamChannel>(executor, kStreamCapacity);
  asio::co_spawn(executor, engine_forward_stream(shared_, in_flight_, std::move(request), channel), asio::detached);
  co_return TokenStreamPtr(std::make_unique<ChannelTokenStream>(std::move(channel)));
}

async::Task<std::optional<ModelInfo>> InferenceEngineCore::model_info() {
  auto locking = shared_->lock.read();
  async::AsyncRwLock::ReadGuard held = co_await std::move(locking);
  // The return value is built before the guard is destroyed, so the backend is read under the
  // lock.
  co_return shared_->backend->model_info();
}

async::Task<bool> InferenceEngineCore::is_ready() {
  auto locking = shared_->lock.read();
  async::AsyncRwLock::ReadGuard held = co_await std::move(locking);
  co_return shared_->backend->is_ready();
}

}  // namespace verided::align_serving
