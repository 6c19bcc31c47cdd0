/*
 * Puts one key-value interface over three memory backends, held in a variant of shared pointers.
 * The factories choose the backend, and each operation then forwards to whichever one is held and
 * passes its result or error back unchanged. The operations read the variant through `this`, so
 * the object must still exist when their bodies run.
 */
#include "pellix/agents/dx/unified_memory.hpp"

namespace verided::pellix::agents::dx {

namespace {

using Session = std::shared_ptr<memory::SessionMemory>;
using Shared = std::shared_ptr<memory::SharedMemory>;
using Persistent = std::shared_ptr<memory::PersistentMemory>;

}  // namespace

UnifiedMemory UnifiedMemory::session() { return UnifiedMemory(std::make_shared<memory::SessionMemory>()); }

UnifiedMemory UnifiedMemory::shared() { return UnifiedMemory(std::make_shared<memory::SharedMemory>()); }

// A failed open is passed on as it is, and no UnifiedMemory is made. On success the opened store
// is moved into shared ownership.
async::Task<Result<UnifiedMemory, AgentError>> UnifiedMemory::persistent(std::string path,
                                                                        memory::MemoryBackend format) {
  auto opening = memory::PersistentMemory::open(std::move(path), format);
  auto opened = co_await std::move(opening);
  if (!opened) co_return unexpected(std::move(opened.error()));
  co_return UnifiedMemory(std::make_shared<memory::PersistentMemory>(std::move(*opened)));
}

async::Task<Result<UnifiedMemory, AgentError>> UnifiedMemory::auto_(bool persistence, bool shared,
                                                                   std::optional<std::string> path,
                                                                   memory::MemoryBackend format) {
  // Without persistence, `path` and `format` are ignored. The parameter `shared` hides the factory
  // of that name, hence the qualified call.
  if (!persistence) co_return shared ? UnifiedMemory::shared() : UnifiedMemory::session();
  // From here on the `shared` flag has no effect: persistence wins when both are set. Only an
  // absent path is refused here; an empty one goes on to the open.
  if (!path) co_return unexpected(AgentError::configuration("UnifiedMemory.auto requires 'path' when persistence=True"));
  auto opening = persistent(std::move(*path), format);
  co_return co_await std::move(opening);
}

std::string_view UnifiedMemory::backend_name() const {
  switch (backend()) {
    case Backend::Session: return "session";
    case Backend::Shared: return "shared";
    case Backend::Persistent: return "persistent";
  }
  // Reached only if backend() yields a value outside the three cases.
  return "session";
}

async::Task<Result<void, AgentError>> UnifiedMemory::store(std::string key, core::Value value) {
  if (const auto* p = std::get_if<Persistent>(&backend_)) {
    auto storing = (*p)->store(std::move(key), std::move(value));
    co_return co_await std::move(storing);
  }
  if (const auto* s = std::get_if<Shared>(&backend_)) {
    auto storing = (*s)->store(std::move(key), std::move(value));
    co_return co_await std::move(storing);
  }
  // The two tests above leave only the session backend; std::get would throw on any other
  // alternative, so a new backend needs its own branch here and in retrieve.
  auto storing = std::get<Session>(backend_)->store(std::move(key), std::move(value));
  co_return co_await std::move(storing);
}

async::Task<Result<std::optional<core::Value>, AgentError>> UnifiedMemory::retrieve(std::string key) {
  if (const auto* p = std::get_if<Persistent>(&backend_)) {
    auto reading = (*p)->recall(std::move(key));
    co_return co_await std::move(reading);
  }
  if (const auto* s = std::get_if<Shared>(&backend_)) {
    auto reading = (*s)->recall(std::move(key));
    co_return co_await std::move(reading);
  }
  auto reading = std::get<Session>(backend_)->recall(std::move(key));
  co_return co_await std::move(reading);
}

// The same read as retrieve under a second name, so both give the same answers.
async::Task<Result<std::optional<core::Value>, AgentError>> UnifiedMemory::recall(std::string key) {
  auto reading = retrieve(std::move(key));
  co_return co_await std::move(reading);
}

async::Task<Result<void, AgentError>> UnifiedMemory::remove(std::string key) {
  // The visitor runs for the held alternative alone, so the key is moved once. std::visit needs
  // the same return type from every backend's remove.
  auto removing = std::visit([&](const auto& b) { return b->remove(std::move(key)); }, backend_);
  co_return co_await std::move(removing);
}

async::Task<Result<std::vector<std::string>, AgentError>> UnifiedMemory::keys() {
  auto listing = std::visit([](const auto& b) { return b->keys(); }, backend_);
  co_return co_await std::move(listing);
}

// Empties the backend object itself, so anything else holding the same pointer sees the effect.
async::Task<Result<void, AgentError>> UnifiedMemory::clear() {
  auto clearing = std::visit([](const auto& b) { return b->clear(); }, backend_);
  co_return co_await std::move(clearing);
}

}  // namespace verided::pellix::agents::dx
