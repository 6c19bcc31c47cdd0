/*
 * Translates parameter type names, runs handlers with their declared inputs filled in, and
 * publishes the growing list of registered handlers to concurrent readers. Each push copies
 * `current_`, extends the copy and gives it to `publish`, which swaps it into the shared `Cell`
 * under the mutex and then wakes the coroutines parked by `changed`. `current_` is used without
 * the lock, so pushes must not overlap; readers go through the cell instead.
 */
#include "velder/routing/handler.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velder/routing/internal/posted_resume.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::velder {

namespace asio = boost::asio;

std::optional<ParamType> parse_param_type(std::string_view text) {
  using K = ParamType::Kind;
  // Optional has no text here, so parsing never yields it.
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {"string", K::String}, {"str", K::String},     {"integer", K::Integer}, {"int", K::Integer},
      {"number", K::Float},  {"float", K::Float},    {"boolean", K::Bool},    {"bool", K::Bool},
      {"object", K::Object}, {"dict", K::Object},    {"array", K::Array},     {"list", K::Array},
      {"any", K::Any}};
  for (const auto& [name, kind] : kNames)
    if (name == text) return ParamType::of(kind);
  return std::nullopt;
}

std::string_view param_type_schema_name(const ParamType& type) {
  switch (type.kind) {
    case ParamType::Kind::String: return "string";
    case ParamType::Kind::Integer: return "integer";
    case ParamType::Kind::Float: return "number";
    case ParamType::Kind::Bool: return "boolean";
    case ParamType::Kind::Object: return "object";
    case ParamType::Kind::Array: return "array";
    // Recursion peels nested optionals: an optional of an optional Integer gives "integer". An
    // Optional without an inner type falls back to "any".
    case ParamType::Kind::Optional: return type.inner ? param_type_schema_name(*type.inner) : "any";
    case ParamType::Kind::Any: return "any";
  }
  return "any";
}

namespace {

// A coroutine lambda's captures live in the closure inside `fn_`, not in the coroutine frame, so
// this object must outlive every task that `call` returns.
class FnHandler final : public VelderHandler {
 public:
  FnHandler(HandlerFn fn, std::vector<HandlerParam> params) : fn_(std::move(fn)), params_(std::move(params)) {}
  async::Task<HandlerResult> call(ValueMap inputs) const override { return fn_(std::move(inputs)); }
  std::vector<HandlerParam> params() const override { return params_; }

 private:
  HandlerFn fn_;
  std::vector<HandlerParam> params_;
};

}  // namespace

std::shared_ptr<const VelderHandler> make_handler(HandlerFn fn, std::vector<HandlerParam> params) {
  return std::make_shared<const FnHandler>(std::move(fn), std::move(params));
}

// `def` is taken by value so that the coroutine frame keeps the handler alive until the awaited
// task ends.
async::Task<HandlerResult> HandlerDef::call(std::shared_ptr<const HandlerDef> def, ValueMap inputs) {
  {
    // The inner block destroys `params` and `filled` before the handler starts, so they are not
    // held while it is suspended.
    auto params = def->handler->params();
    auto filled = fill_declared_params(params, inputs);
    if (!filled) co_return std::unexpected(std::move(filled.error()));
  }
  auto task = def->handler->call(std::move(inputs));
  co_return co_await std::move(task);
}

// ---- the registry ----

struct HandlerRegistry::Cell {
  mutable std::mutex mu;
  std::shared_ptr<const HandlerRegistrySnapshot> value;
  std::vector<std::unique_ptr<internal::PostedResume>> waiters;
};

HandlerRegistry::HandlerRegistry()
    : current_(std::make_shared<const HandlerRegistrySnapshot>()), cell_(std::make_shared<Cell>()) {
  cell_->value = current_;
}

void HandlerRegistry::publish(std::shared_ptr<const HandlerRegistrySnapshot> next) {
  current_ = next;
  std::vector<std::unique_ptr<internal::PostedResume>> ready;
  // Takes the cell's old reference out of the locked block, so a last release of the old snapshot
  // never runs destructors under the mutex.
  std::shared_ptr<const HandlerRegistrySnapshot> previous;
  {
    std::lock_guard lock(cell_->mu);
    previous = std::move(cell_->value);
    cell_->value = std::move(next);
    ready = std::move(cell_->waiters);
    cell_->waiters.clear();
  }
  // Resumed after unlocking, because a woken waiter takes the same mutex.
  for (auto& w : ready) (*w)();
}

void HandlerRegistry::push(std::shared_ptr<const HandlerDef> handler) {
  // The copy is shallow: the records stay shared, and snapshots already handed out do not change.
  auto next = std::make_shared<HandlerRegistrySnapshot>(*current_);
  next->handlers.push_back(std::move(handler));
  next->version = current_->version + 1;
  publish(std::move(next));
}

void HandlerRegistry::push(ExtractEntry extract) {
  auto next = std::make_shared<HandlerRegistrySnapshot>(*current_);
  next->extract_handlers.push_back(std::move(extract));
  next->version = current_->version + 1;
  publish(std::move(next));
}

void HandlerRegistry::push(std::shared_ptr<const EndpointDef> endpoint) {
  auto next = std::make_shared<HandlerRegistrySnapshot>(*current_);
  next->endpoints.push_back(std::move(endpoint));
  next->version = current_->version + 1;
  publish(std::move(next));
}

std::shared_ptr<const HandlerRegistrySnapshot> HandlerRegistry::snapshot() const {
  std::lock_guard lock(cell_->mu);
  return cell_->value;
}

async::Task<std::shared_ptr<const HandlerRegistrySnapshot>> HandlerRegistry::changed(std::uint64_t seen) const {
  // Keeps the mutex and the waiter list alive across suspensions independently of the registry
  // object.
  auto cell = cell_;
  for (;;) {
    std::shared_ptr<const HandlerRegistrySnapshot> got;
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          std::unique_lock lock(cell->mu);
          auto resume = internal::make_posted_resume(std::move(handler));
          // The version test and the enqueueing share one lock with `publish`, so no publication
          // can slip between them and leave the waiter asleep.
          if (cell->value->version != seen) {
            got = cell->value;
            lock.unlock();
            (*resume)();
          } else {
            cell->waiters.push_back(std::move(resume));
          }
        },
        asio::use_awaitable);
    co_await std::move(wait);
    if (got) co_return got;
    // Woken by `publish`, so the latest value is read now. With `seen` 3 and versions 4 and 5
    // published before resumption, the caller gets 5 and never sees 4.
    std::lock_guard lock(cell->mu);
    if (cell->value->version != seen) co_return cell->value;
  }
}

}  // namespace verided::velder
