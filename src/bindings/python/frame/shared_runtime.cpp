/*
 * Builds the asynchronous runtimes that binding areas share, each on first use, and keeps them in
 * cells that are never freed. The area getters return a raw pointer read from an atomic, while the
 * TAOD, MCP client and OAuth2 getters return a shared handle copied under a mutex. Both forms
 * build without holding the cell's mutex, let the first thread to store win, pass a losing runtime
 * to drop_runtime_deferred, and loop back to return the stored one. A failed build stores nothing.
 */
#include "bindings/python/frame/shared_runtime.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "bindings/python/frame/runtime_drop.hpp"

namespace verided::py::shared_runtime {

namespace {

constexpr std::size_t kAreaWorkers = 2;

// Never freed: the runtime outlives the interpreter and static destruction.
struct AreaCell {
  const char* word;
  // The published pointer, null until a build is stored and never changed afterwards, which is why
  // it can be handed out without a lock.
  std::atomic<::verided::async::Runtime*> runtime{nullptr};
  std::mutex once;
  // Owns the runtime behind the raw pointer. It is written once, under `once`, and dropping it
  // would leave callers of the area getter with a dangling pointer.
  std::shared_ptr<::verided::async::Runtime> keep;
};

std::expected<::verided::async::Runtime*, ErrorValue> get(AreaCell& cell) {
  for (;;) {
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the fully built runtime.
    if (::verided::async::Runtime* rt = cell.runtime.load(std::memory_order_acquire)) return rt;
    // The build happens outside the cell's lock; only storing is serialised.
    auto built = ::verided::async::Runtime::create({::verided::async::RuntimeFlavour::MultiThread, kAreaWorkers, "verided-rt"});
    if (!built)
      return std::unexpected(runtime_error(
          fmt::format("failed to create the shared {} runtime: {}", cell.word, built.error().message)));
    // Declared outside the locked block so that a losing runtime is released only after the mutex
    // is free. Its shutdown waits for workers and may give up the interpreter lock, and neither
    // should happen while other threads queue on the cell.
    std::shared_ptr<::verided::async::Runtime> lost;
    {
      std::lock_guard lock(cell.once);
      // Checked again because another thread may have stored its runtime during the build. A
      // relaxed load is enough, as the mutex already orders it after that store.
      if (cell.runtime.load(std::memory_order_relaxed) == nullptr) {
        cell.keep = std::move(*built);
        cell.runtime.store(cell.keep.get(), std::memory_order_release);
      } else {
        lost = std::move(*built);
      }
    }
    if (lost) drop_runtime_deferred(std::move(lost));
  }
}

AreaCell& cell(const char* word) {
  return *new AreaCell{word};
}

}  // namespace

// Each expansion has a static reference of its own, so each area gets a separate cell. The
// language initialises that static once even when the first callers race, so `cell` allocates once
// per area.
#define VERIDED_AREA_RUNTIME(fn, word)                       \
  std::expected<::verided::async::Runtime*, ErrorValue> fn() {           \
    static AreaCell& c = cell(word);                         \
    return get(c);                                           \
  }

VERIDED_AREA_RUNTIME(core, "core")
VERIDED_AREA_RUNTIME(durability, "durability")
VERIDED_AREA_RUNTIME(task_queue, "task-queue")
VERIDED_AREA_RUNTIME(distributed_lock, "distributed-lock")
VERIDED_AREA_RUNTIME(infra, "infra")
VERIDED_AREA_RUNTIME(durable_metering, "durable-metering")
VERIDED_AREA_RUNTIME(scheduler, "scheduler")
VERIDED_AREA_RUNTIME(authority_session, "authority-session")
VERIDED_AREA_RUNTIME(agent, "agent")
VERIDED_AREA_RUNTIME(posture_system, "posture-system")
VERIDED_AREA_RUNTIME(vrix, "VRIX")
VERIDED_AREA_RUNTIME(delegate, "Delegate operation")

#undef VERIDED_AREA_RUNTIME

namespace {

struct TaodCell {
  std::mutex once;
  std::shared_ptr<::verided::async::Runtime> runtime;
};

TaodCell& taod_cell() {
  static TaodCell& c = *new TaodCell();  // never freed, as the area cells
  return c;
}

}  // namespace

std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> taod() {
  TaodCell& c = taod_cell();
  for (;;) {
    {
      std::lock_guard lock(c.once);
      // The handle is copied while the lock is held, since copying a shared_ptr while another
      // thread assigns to it is a data race.
      if (c.runtime) return c.runtime;
    }
    auto built = ::verided::async::Runtime::create({::verided::async::RuntimeFlavour::MultiThread, 0, "verided-taod"});
    if (!built)
      return std::unexpected(
          runtime_error(fmt::format("failed to create the shared TAOD runtime: {}", built.error().message)));
    std::shared_ptr<::verided::async::Runtime> lost;
    {
      // If threads A and B both find the cell empty, both build. When A stores first, B finds the
      // cell filled, moves its own runtime to `lost`, drops it, and returns A's on the next turn
      // of the loop.
      std::lock_guard lock(c.once);
      if (!c.runtime)
        c.runtime = std::move(*built);
      else
        lost = std::move(*built);
    }
    if (lost) drop_runtime_deferred(std::move(lost));
  }
}

namespace {

// A process-wide runtime handed out by shared handle: built outside the lock on first use,
// the loser of a creation race released on the deferred-release thread.
struct ProcessCell {
  const char* area;
  const char* thread_name;
  std::mutex once;
  std::shared_ptr<::verided::async::Runtime> runtime;
};

// Takes the same steps as `taod`, with the worker thread name and the area named in the error
// taken from the cell.
std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> process_runtime(ProcessCell& c) {
  for (;;) {
    {
      std::lock_guard lock(c.once);
      if (c.runtime) return c.runtime;
    }
    auto built = ::verided::async::Runtime::create({::verided::async::RuntimeFlavour::MultiThread, 0, c.thread_name});
    if (!built)
      return std::unexpected(runtime_error(
          fmt::format("failed to build the asynchronous runtime of the {} area: {}", c.area, built.error().message)));
    std::shared_ptr<::verided::async::Runtime> lost;
    {
      std::lock_guard lock(c.once);
      if (!c.runtime)
        c.runtime = std::move(*built);
      else
        lost = std::move(*built);
    }
    if (lost) drop_runtime_deferred(std::move(lost));
  }
}

}  // namespace

std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> mcp_client() {
  static ProcessCell& c = *new ProcessCell{"MCP client", "verided-rt"};  // never freed
  return process_runtime(c);
}

std::expected<std::shared_ptr<::verided::async::Runtime>, ErrorValue> oauth2() {
  static ProcessCell& c = *new ProcessCell{"OAuth2", "verided-mcp-oauth2"};  // never freed
  return process_runtime(c);
}

}  // namespace verided::py::shared_runtime
