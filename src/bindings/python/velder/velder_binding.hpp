// VelderBinding: the native record behind every Python `Velder` application. It holds the
// server application until a start (or an ASGI engine) takes it for good, the object's own
// runtime, the shutdown slot of a running start, the override tables shared with the
// handlers, the cached middleware settings, the channel settings gathered by the set-up
// calls, the lifespan shutdown callback and the application state.
//
// Thread safety: every field has a lock of its own, each held for one operation only and
// never two at once; Python objects are touched only with the interpreter lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "async/cancellation_token.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/application/velder.hpp"
#include "velder/channels/install_channels.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/plugins/plugin.hpp"

namespace verided::py::velder {

// The message every set-up or read method raises once the application was taken.
inline constexpr const char* kConsumedMutable =
    "Velder.start() has been called; this Velder instance is no longer mutable. Construct a new Velder() to register "
    "additional handlers, plugins, or routes.";
inline constexpr const char* kReentered =
    "Velder is busy with another operation on this thread (a plugin's on_register() calling back into the "
    "application?); call it after add_plugin() has returned.";
inline constexpr const char* kLogTarget = "_verided::velder";

// Exception-class reclassifications consulted when a plain handler raises; shared by the
// application and every plain handler registered on it.
struct ExceptionOverrides {
  std::mutex mu;
  std::vector<verided::velder::StatusOverride> entries;

  // The first entry for the class name, if any.
  std::optional<verided::velder::StatusOverride> find(const std::string& class_name);
  void replace(std::vector<verided::velder::StatusOverride> next);
};

// The dependency-override table: identity number of a real dependable -> replacement.
// Each entry keeps the real dependable alive as well, so a recycled identity number can
// never match an entry made for another object.
struct DependencyOverrideCell {
  struct Entry {
    PyRef real;
    PyRef fake;
  };
  std::mutex mu;
  std::unordered_map<std::uint64_t, Entry> table;

  static std::uint64_t key_of(PyObject* real) { return reinterpret_cast<std::uintptr_t>(real); }
  // The replacement for `real`, if any (a new reference). Requires the interpreter lock.
  PyRef lookup(PyObject* real);
};

// The programmatic shutdown signal of a running start: present while a start serves.
struct ShutdownSlot {
  std::mutex mu;
  std::optional<async::CancellationToken> sender;

  // Fires the held signal, if any, and empties the slot; whether one was fired.
  bool fire();
};

struct VelderBinding {
  std::shared_ptr<ShutdownSlot> shutdown_slot = std::make_shared<ShutdownSlot>();
  std::shared_ptr<DependencyOverrideCell> dependency_overrides = std::make_shared<DependencyOverrideCell>();
  std::shared_ptr<ExceptionOverrides> exception_overrides = std::make_shared<ExceptionOverrides>();

  // Declared before the application: the application's event bus and WebSocket broadcast
  // rings wake their parked subscribers on this runtime as they close, so it goes last.
  GuardedRuntime runtime;

  std::mutex inner_mu;
  std::optional<verided::velder::Velder> inner;
  // The Python plugins registered on the application, in registration order (a list:
  // the same plugin twice is kept twice). Guarded by the `inner` lock.
  std::vector<std::shared_ptr<verided::velder::Plugin>> plugins;
  // What the set-up calls asked of the protocol channels (the agent-to-agent service so
  // far); the channels themselves go into the application only when its router is built
  // (`install_channels`). Guarded by the `inner` lock.
  verided::velder::channels::ChannelSettings channels;

  std::mutex middleware_mu;
  std::optional<verided::velder::MiddlewareConfig> middleware_config;

  std::mutex lifespan_mu;
  PyRef lifespan_shutdown;
  std::uint64_t lifespan_shutdown_timeout_secs = 30;

  std::mutex state_mu;
  PyRef state;

  explicit VelderBinding(GuardedRuntime rt) : runtime(std::move(rt)) {}
  ~VelderBinding();

  // Builds the record around a new application: its own runtime, `config` (when given)
  // and `preset` (when given). RuntimeError when the runtime cannot be built.
  static std::expected<std::shared_ptr<VelderBinding>, ErrorValue> create(
      std::optional<verided::velder::VelderConfig> config, std::optional<verided::velder::VelderPreset> preset, PyRef state);

  // Holds the `inner` lock for one operation. The interpreter lock is released while
  // waiting for it (another thread may run Python under it: a plugin's on_register), and
  // a thread that already holds it (that same on_register calling back) is refused.
  class InnerLock {
   public:
    explicit InnerLock(VelderBinding& b);
    ~InnerLock();
    bool reentered() const { return reentered_; }
    InnerLock(const InnerLock&) = delete;
    InnerLock& operator=(const InnerLock&) = delete;

   private:
    VelderBinding& b_;
    bool reentered_ = false;
  };

  // Runs `op` on the application under the `inner` lock; the consumed-mutable
  // RuntimeError once it was taken, and a RuntimeError for a call from inside another
  // operation on the application (a plugin's on_register calling back).
  template <class F>
  auto with_inner(F&& op) -> std::expected<std::invoke_result_t<F&, verided::velder::Velder&>, ErrorValue> {
    InnerLock lock(*this);
    if (lock.reentered()) return std::unexpected(runtime_error(kReentered));
    if (!inner) return std::unexpected(runtime_error(kConsumedMutable));
    if constexpr (std::is_void_v<std::invoke_result_t<F&, verided::velder::Velder&>>) {
      op(*inner);
      return {};
    } else {
      return op(*inner);
    }
  }

  // Takes the application out for good to serve it (a start or the ASGI engine): the
  // cached middleware settings are put back first (`reapply_middleware`), then its
  // channels are installed. None when it was already taken; the consumed-mutable
  // RuntimeError when settings were cached and it was already taken; the re-entry
  // RuntimeError as in `with_inner`.
  std::expected<std::optional<verided::velder::Velder>, ErrorValue> take_for_serving();

  // The router of the held application with its channels installed, for mounting it
  // under another application; the application stays held. The errors of `with_inner`.
  std::expected<Result<verided::velder::Router, verided::velder::VelderError>, ErrorValue> held_router();

 private:
  // Copies the cached middleware settings (when `set_middleware` cached some) back into
  // the application, first refreshing the shared exception overrides from their
  // error-handler list when it is not empty; the consumed-mutable RuntimeError once the
  // application was taken.
  std::expected<void, ErrorValue> reapply_middleware();

  // Puts the channels the configuration and `channels` call for (MCP, agent-to-agent,
  // governance, sessions) at their assembly positions of `app`, replacing whatever an
  // earlier build put there. Every router build goes through it, so each way of serving
  // the application mounts the same channels. Requires the `inner` lock.
  void install_channels(verided::velder::Velder& app) const;

  std::atomic<std::thread::id> inner_owner_{};
};

}  // namespace verided::py::velder
