/*
 * Keeps a keyed list of closeable resources behind a reader-writer lock and closes them one by one
 * at shutdown. Registering and removing edit the list under the exclusive lock and hand a
 * displaced resource back to the caller unclosed. Shutdown swaps the list out under the lock and
 * then works on its private copy. Each close runs as its own coroutine and races a timer; both
 * sides meet in a shared CloseRace on one strand, and the first to get there decides what is
 * logged.
 */
#include "workflow/resource_registry.hpp"

#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::workflow {

namespace asio = boost::asio;
namespace obs = verided::observability;

namespace {

constexpr std::string_view kResourceTarget = "verided_core::resource";

// A close's outcome: success, or the error's display text.
using CloseOutcome = Result<void, std::string>;

// The coroutine owns a reference to the resource, which keeps it alive while an abandoned close is
// still running. Exceptions become error text here because the completion handler in close_within
// ignores its exception_ptr.
async::Task<CloseOutcome> close_resource(std::shared_ptr<ManagedResource> resource) {
  try {
    auto closed = co_await resource->close();
    if (closed) co_return CloseOutcome{};
    if (!closed.error()) co_return unexpected(std::string("unknown error"));
    co_return unexpected(error_chain_text(*closed.error()));
  } catch (const std::exception& e) {
    co_return unexpected(std::string(e.what()));
  } catch (...) {
    co_return unexpected(std::string("unknown exception"));
  }
}

// The race between one close and its time limit. Both sides touch it only on its
// strand; whichever comes first decides, and a close that loses runs on detached.
struct CloseRace {
  explicit CloseRace(asio::any_io_executor executor)
      : strand(asio::make_strand(std::move(executor))), timer(strand) {}
  // Declared before the timer because members are initialised in declaration order and the timer
  // is built from the strand.
  asio::any_io_executor strand;
  asio::steady_timer timer;
  // Still empty after the wait means that the time limit passed.
  std::optional<CloseOutcome> outcome;
};

async::Task<std::optional<CloseOutcome>> await_outcome(std::shared_ptr<CloseRace> race,
                                                std::chrono::nanoseconds limit) {
  // The close may have posted its outcome before this coroutine reached the strand. Its cancel
  // then found no pending wait, so starting the timer now would sit out the whole limit.
  if (!race->outcome) {
    race->timer.expires_after(limit);
    boost::system::error_code ec;
    // A cancelled wait lands in ec instead of throwing. The code is not examined, since the
    // presence of an outcome tells the two endings apart.
    co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return race->outcome;
}

// The close's outcome, or nothing when the time limit passed first.
async::Task<std::optional<CloseOutcome>> close_within(std::shared_ptr<ManagedResource> resource,
                                               std::chrono::nanoseconds limit) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<CloseRace>(executor);
  asio::co_spawn(executor, close_resource(std::move(resource)),
                 [race](std::exception_ptr, CloseOutcome outcome) {
                   // Posting moves the write onto the strand, where await_outcome reads the same
                   // fields. The captured pointer keeps the race alive for a close that ends after
                   // the waiter has gone.
                   asio::post(race->strand, [race, outcome = std::move(outcome)]() mutable {
                     if (race->outcome) return;
                     race->outcome = std::move(outcome);
                     race->timer.cancel();
                   });
                 });
  co_return co_await asio::co_spawn(race->strand, await_outcome(race, limit),
                                    asio::use_awaitable);
}

}  // namespace

std::string ResourceRegistryError::message() const {
  return fmt::format("resource registry capacity exceeded (max {} resources)", max_);
}

std::string ResourceRegistryError::debug() const {
  return fmt::format("CapacityExceeded {{ max: {} }}", max_);
}

ResourceRegistry::ResourceRegistry(std::optional<std::size_t> max_entries)
    : ResourceRegistry(max_entries, DEFAULT_CLOSE_TIMEOUT) {}

// An explicit 0 is kept rather than replaced by the default, and such a registry refuses every
// registration.
ResourceRegistry::ResourceRegistry(std::optional<std::size_t> max_entries,
                                   std::chrono::nanoseconds close_timeout)
    : max_entries_(max_entries.value_or(DEFAULT_MAX_ENTRIES)), close_timeout_(close_timeout) {}

Result<std::shared_ptr<ManagedResource>, ResourceRegistryError> ResourceRegistry::register_resource(
    std::string key, std::shared_ptr<ManagedResource> resource) {
  std::unique_lock lock(mu_);
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      std::shared_ptr<ManagedResource> previous = std::move(entry.second);
      entry = Entry(std::move(key), std::move(resource));
      return previous;
    }
  }
  if (entries_.size() >= max_entries_) {
    // Dropping the last reference runs the resource's destructor, which could be slow or call back
    // into this registry, and mu_ is not recursive.
    lock.unlock();
    resource.reset();  // the registry keeps no reference to a refused resource
    return unexpected(ResourceRegistryError::capacity_exceeded(max_entries_));
  }
  entries_.emplace_back(std::move(key), std::move(resource));
  return std::shared_ptr<ManagedResource>();
}

std::shared_ptr<ManagedResource> ResourceRegistry::unregister(std::string_view key) {
  std::unique_lock lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      std::shared_ptr<ManagedResource> removed = std::move(it->second);
      entries_.erase(it);
      return removed;
    }
  }
  return nullptr;
}

std::size_t ResourceRegistry::count() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

async::Task<void> ResourceRegistry::shutdown_all() {
  std::vector<Entry> taken;
  {
    // Each entry is taken by exactly one call, so a second shutdown running at the same time does
    // not close it again.
    std::unique_lock lock(mu_);
    taken.swap(entries_);
  }
  while (!taken.empty()) {
    auto [key, resource] = std::move(taken.back());
    taken.pop_back();
    const std::string type(resource->resource_type());
    obs::emit(obs::Level::Debug, kResourceTarget, "Shutting down resource",
              {{"resource_key", key}, {"resource_type", type}});
    std::optional<CloseOutcome> outcome = co_await close_within(resource, close_timeout_);
    // The outer optional is empty on a timeout, while the inner result carries the close's own
    // error. The logged limit is cut to whole seconds, so 1500 ms shows as 1.
    if (!outcome) {
      obs::emit(
          obs::Level::Warn, kResourceTarget, "Resource close timed out \u2014 skipping to next resource",
          {{"resource_key", key},
           {"resource_type", type},
           {"timeout_secs",
            fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(close_timeout_)
                                  .count())}});
    } else if (!*outcome) {
      obs::emit(obs::Level::Warn, kResourceTarget, "Resource close failed \u2014 continuing shutdown",
                {{"resource_key", key}, {"resource_type", type}, {"error", outcome->error()}});
    }
  }
}

}  // namespace verided::workflow
