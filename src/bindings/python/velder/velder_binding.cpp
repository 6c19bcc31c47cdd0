/*
 * Builds the record behind a Python application and controls access to the application inside it.
 * Once the record exists, work on the held application goes through InnerLock, until serving moves
 * it out of `inner` and leaves that optional empty for good. Just before that hand-over the cached
 * middleware settings are written back and the channels installed. The override tables and the
 * shutdown slot have short locks of their own.
 */
#include "bindings/python/velder/velder_binding.hpp"

#include <algorithm>

#include "bindings/python/frame/gil.hpp"

namespace verided::py::velder {

std::optional<verided::velder::StatusOverride> ExceptionOverrides::find(const std::string& class_name) {
  std::lock_guard lock(mu);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const verided::velder::StatusOverride& e) { return e.class_name == class_name; });
  if (it == entries.end()) return std::nullopt;
  return *it;
}

void ExceptionOverrides::replace(std::vector<verided::velder::StatusOverride> next) {
  std::lock_guard lock(mu);
  entries = std::move(next);
}

PyRef DependencyOverrideCell::lookup(PyObject* real) {
  std::lock_guard lock(mu);
  auto it = table.find(key_of(real));
  if (it == table.end() || it->second.real.get() != real) return {};
  return it->second.fake.clone();
}

bool ShutdownSlot::fire() {
  std::optional<async::CancellationToken> taken;
  {
    std::lock_guard lock(mu);
    // The swap empties the slot under the lock, so of two concurrent calls just one gets the
    // token; cancel() then runs with the lock released.
    taken.swap(sender);
  }
  if (!taken) return false;
  taken->cancel();
  return true;
}

std::expected<std::shared_ptr<VelderBinding>, ErrorValue> VelderBinding::create(
    std::optional<verided::velder::VelderConfig> config, std::optional<verided::velder::VelderPreset> preset, PyRef state) {
  async::RuntimeOptions options;
  options.thread_name = "verided-velder";
  auto rt = async::Runtime::create(std::move(options));
  if (!rt) return std::unexpected(runtime_error("failed to create the asynchronous runtime: " + rt.error().message));
  auto binding = std::make_shared<VelderBinding>(GuardedRuntime::wrap(std::move(*rt)));
  binding->inner.emplace();
  if (config) binding->inner->set_config(std::move(*config));
  if (preset) binding->inner->apply_preset(*preset);
  // Read after both the configuration and the preset are applied, so it reflects the two together.
  // No lock is needed yet, as no other thread has the record.
  binding->lifespan_shutdown_timeout_secs = binding->inner->config().graceful_shutdown_timeout_secs;
  binding->state = std::move(state);
  return binding;
}

std::expected<void, ErrorValue> VelderBinding::reapply_middleware() {
  std::optional<verided::velder::MiddlewareConfig> cached;
  {
    // Copied out so that middleware_mu is released before with_inner takes the application's lock.
    std::lock_guard lock(middleware_mu);
    cached = middleware_config;
  }
  if (!cached) return {};
  if (cached->enterprise && !cached->enterprise->error_handler.overrides.empty())
    exception_overrides->replace(cached->enterprise->error_handler.overrides);
  return with_inner([&](verided::velder::Velder& app) { app.set_middleware_config(std::move(*cached)); });
}

VelderBinding::InnerLock::InnerLock(VelderBinding& b) : b_(b) {
  // Only this thread ever stores its own id here, so a match proves that it already holds the
  // mutex; locking again would deadlock.
  if (b.inner_owner_.load() == std::this_thread::get_id()) {
    reentered_ = true;
    return;
  }
  // An uncontended lock is taken without giving up the interpreter lock.
  if (!b.inner_mu.try_lock()) {
    if (gil_held()) {
      GilRelease unlocked;
      b.inner_mu.lock();
    } else {
      b.inner_mu.lock();
    }
  }
  b.inner_owner_.store(std::this_thread::get_id());
}

VelderBinding::InnerLock::~InnerLock() {
  if (reentered_) return;
  // Cleared while the mutex is still held; after the unlock it could erase the next owner's id.
  b_.inner_owner_.store(std::thread::id{});
  b_.inner_mu.unlock();
}

void VelderBinding::install_channels(verided::velder::Velder& app) const { verided::velder::channels::install_channels(app, channels); }

std::expected<std::optional<verided::velder::Velder>, ErrorValue> VelderBinding::take_for_serving() {
  // Must come before the lock below: it takes the same lock itself and would be refused as
  // re-entry.
  if (auto ok = reapply_middleware(); !ok) return std::unexpected(std::move(ok.error()));
  InnerLock lock(*this);
  if (lock.reentered()) return std::unexpected(runtime_error(kReentered));
  std::optional<verided::velder::Velder> out;
  // Swapping with an empty optional leaves `inner` disengaged, which with_inner tests; a plain
  // move would leave it engaged.
  out.swap(inner);
  if (out) install_channels(*out);
  return out;
}

std::expected<Result<verided::velder::Router, verided::velder::VelderError>, ErrorValue> VelderBinding::held_router() {
  return with_inner([this](verided::velder::Velder& app) {
    install_channels(app);
    return app.router();
  });
}

VelderBinding::~VelderBinding() {
  // A start still serving is told to stop; the application and runtime go afterwards.
  shutdown_slot->fire();
}

}  // namespace verided::py::velder
