// PoolMonitorHandle: spawn with its interval check, the snapshot read and the one-time stop.
#include "bindings/python/vantor/pool_monitor_handle.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/engines.hpp"
#include "bindings/python/vantor/vantor.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::connection::PoolMonitor;

constexpr const char kHandleDoc[] =
    "Handle to a running background pool monitor.\n"
    "\n"
    "``spawn`` starts monitoring, ``metrics`` reads the latest snapshot and ``shutdown``\n"
    "stops the background task.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "handle = PoolMonitorHandle.spawn(db, 5.0)\n"
    "print(handle.metrics().utilization_pct)\n"
    "handle.shutdown()\n"
    "```";

constexpr const char kSpawnDoc[] =
    "Spawn a background pool monitor for the given Vantor.\n"
    "\n"
    "Args:\n"
    "    vantor: The Vantor whose pool to monitor.\n"
    "    interval_secs: Sampling interval in seconds (e.g. 5.0).\n"
    "\n"
    "Returns:\n"
    "    PoolMonitorHandle: A handle to the running monitor.";

constexpr const char kMetricsDoc[] =
    "Returns the latest pool metrics snapshot.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the monitor has been shut down.";

constexpr const char kShutdownDoc[] =
    "Stop the background monitor gracefully.\n"
    "\n"
    "Idempotent: calling after shutdown is a no-op.";

// The sampling period: the checked duration, refused like an invalid one when it is zero
// (the monitor's timer needs a period), rounded up to whole milliseconds.
std::expected<std::chrono::milliseconds, ErrorValue> sampling_period(AmountArg interval_secs) {
  constexpr const char* kName = "interval_secs";
  auto checked = workflow::checked_duration(interval_secs, kName);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Rounding up keeps a tiny interval usable: 0.0004 s becomes 1 ms, where rounding down would
  // give 0 and a refusal. An interval of 5.0 becomes 5000 ms.
  const auto period = std::chrono::ceil<std::chrono::milliseconds>(checked->saturated());
  // Feeds NaN to the duration rule only to obtain its usual error, with the caller's own number as
  // the one to show. This depends on the rule refusing NaN, since error() may be read only from a
  // failed result.
  if (period.count() == 0) return std::unexpected(workflow::checked_duration(NAN, kName, interval_secs).error());
  return period;
}

std::expected<PyPoolMonitorHandle, ErrorValue> spawn_monitor(const PyVantor& vantor, AmountArg interval_secs) {
  sql::Pool pool = vantor.engine->primary_pool();
  // Checked before the runtime is created, so a refused interval starts no background work.
  auto period = sampling_period(interval_secs);
  if (!period) return std::unexpected(std::move(period.error()));
  // Each handle gets a runtime of its own and keeps it, because monitor_shutdown needs it again to
  // run the stop.
  auto runtime = new_engine_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto handle = runtime->access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto slot = std::make_shared<MonitorSlot>();
  // Waits for the spawn to finish, so the handle is returned with its monitor in place. No lock is
  // needed yet, as no other thread can reach the slot.
  slot->monitor = block_on(**handle, PoolMonitor::spawn(std::move(pool), *period));
  return PyPoolMonitorHandle{std::move(*runtime), std::move(slot)};
}

std::expected<PyPoolMetrics, ErrorValue> monitor_metrics(const PyPoolMonitorHandle& self) {
  // Waits for the mutex without holding the interpreter lock, so other Python threads can run
  // meanwhile. The mutex stays held during the read, so a concurrent shutdown cannot take the
  // monitor away halfway.
  auto lock = lock_releasing_gil(self.slot->mu);
  if (!self.slot->monitor) return std::unexpected(runtime_error("monitor has been shut down"));
  return PyPoolMetrics{self.slot->monitor->metrics()};
}

std::expected<void, ErrorValue> monitor_shutdown(const PyPoolMonitorHandle& self) {
  std::shared_ptr<PoolMonitor> monitor;
  {
    auto lock = lock_releasing_gil(self.slot->mu);
    // Moving empties the slot, so exactly one caller gets the monitor to stop, and metrics raises
    // from this point on. The lock ends with this block, so nobody waits on it while the stop
    // runs.
    monitor = std::move(self.slot->monitor);
  }
  // Reached with null on a repeated call, or by the later of two concurrent ones, which returns
  // without waiting for the first to finish stopping.
  if (!monitor) return {};
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  block_on(**handle, monitor->shutdown());
  return {};
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// Offers no constructor, so Python obtains a handle through `spawn`.
ClassDef<PyPoolMonitorHandle> PyClass<PyPoolMonitorHandle>::define() {
  return ClassDef<PyPoolMonitorHandle>("PoolMonitorHandle", kHandleDoc)
      .static_method<&spawn_monitor>("spawn", kSpawnDoc, {"vantor", "interval_secs"})
      .method<&monitor_metrics>("metrics", kMetricsDoc)
      .method<&monitor_shutdown>("shutdown", kShutdownDoc);
}

}  // namespace verided::py
