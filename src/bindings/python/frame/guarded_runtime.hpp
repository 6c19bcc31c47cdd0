// GuardedRuntime: the holder through which a Python object owns a runtime of its own,
// shared by reference count with other objects and with calls in flight. When the last
// holder lets go, the runtime goes through the deferred release (runtime_drop.hpp), so it
// is never shut down inside asynchronous context.
//
// Thread safety: a GuardedRuntime is one object's field, used under that object's borrow;
// the reference count behind it is atomic, so copies may be released on any thread.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/runtime_drop.hpp"
#include "async/runtime.hpp"

namespace verided::py {

class GuardedRuntime {
  struct Holder;

 public:
  // A runtime handle that keeps the runtime alive for the duration of a call.
  class Handle {
   public:
    async::Runtime& operator*() const { return *holder_->runtime; }
    async::Runtime* operator->() const { return holder_->runtime.get(); }
    // The runtime as a shared pointer for an operation that wants one; it keeps this
    // holder alive, so the last reference still goes through the deferred release.
    std::shared_ptr<async::Runtime> shared() const {
      return std::shared_ptr<async::Runtime>(holder_, holder_->runtime.get());
    }

   private:
    friend class GuardedRuntime;
    explicit Handle(std::shared_ptr<const Holder> h) : holder_(std::move(h)) {}
    std::shared_ptr<const Holder> holder_;
  };

  // Takes a newly built runtime.
  static GuardedRuntime wrap(std::shared_ptr<async::Runtime> runtime) {
    return GuardedRuntime(std::make_shared<const Holder>(std::move(runtime)));
  }

  GuardedRuntime(GuardedRuntime&&) noexcept = default;
  GuardedRuntime& operator=(GuardedRuntime&& other) noexcept {
    if (this != &other) {
      release();
      holder_ = std::move(other.holder_);
    }
    return *this;
  }
  GuardedRuntime(const GuardedRuntime&) = delete;
  GuardedRuntime& operator=(const GuardedRuntime&) = delete;
  ~GuardedRuntime() { release(); }

  // A further holder of the same runtime, for another object.
  GuardedRuntime share() const { return GuardedRuntime(holder_); }

  // The runtime for one call; an internal fault once the holder has been released.
  std::expected<Handle, ErrorValue> access() const {
    if (!holder_)
      return std::unexpected(internal_fault("GuardedRuntime dereferenced after its Drop took the runtime"));
    return Handle(holder_);
  }

  // Lets go of this holder's reference; the last one releases the runtime.
  void release() { holder_.reset(); }
  bool empty() const { return holder_ == nullptr; }

 private:
  struct Holder {
    explicit Holder(std::shared_ptr<async::Runtime> rt) : runtime(std::move(rt)) {}
    ~Holder() { drop_runtime_deferred(std::move(runtime)); }
    std::shared_ptr<async::Runtime> runtime;
  };
  explicit GuardedRuntime(std::shared_ptr<const Holder> holder) : holder_(std::move(holder)) {}

  std::shared_ptr<const Holder> holder_;
};

}  // namespace verided::py
