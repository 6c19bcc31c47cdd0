// The memory layout of an object of a bound class, and its borrow flag.
//
// Layout: the object header, an atomic signed borrow counter, then the native value.
// The counter is -1 while a method holds the value exclusively, otherwise the number of
// shared holders. Borrows are taken by compare-and-exchange and never waited for: a
// refused borrow is reported at once ("Already mutably borrowed" / "Already borrowed").
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace verided::py {

template <class T>
struct Instance {
  PyObject ob_base;
  std::atomic<std::intptr_t> borrow;
  alignas(T) unsigned char storage[sizeof(T)];

  T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
  static Instance* of(PyObject* o) { return reinterpret_cast<Instance*>(o); }
};

// The Python object whose storage holds `value`, a value living in an Instance<T> (a method
// that hands back its own object, such as a context manager's `__enter__`).
template <class T>
PyObject* object_of(T& value) {
  auto* storage = reinterpret_cast<unsigned char*>(std::addressof(value));
  return reinterpret_cast<PyObject*>(storage - offsetof(Instance<T>, storage));
}

inline bool try_borrow_shared(std::atomic<std::intptr_t>& counter) {
  std::intptr_t current = counter.load(std::memory_order_relaxed);
  do {
    if (current < 0) return false;
  } while (!counter.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
  return true;
}

inline bool try_borrow_exclusive(std::atomic<std::intptr_t>& counter) {
  std::intptr_t expected = 0;
  return counter.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
}

// RuntimeError "Already mutably borrowed" / "Already borrowed".
void raise_already_mutably_borrowed();

// A new future of the running event loop whose result is already `value`; null with the
// error raised when there is no running loop or a step fails.
PyObject* completed_future(PyObject* value);
void raise_already_borrowed();

// RAII shared borrow; check `ok()` after construction.
class SharedBorrow {
 public:
  SharedBorrow() = default;
  explicit SharedBorrow(std::atomic<std::intptr_t>& counter)
      : counter_(try_borrow_shared(counter) ? &counter : nullptr) {}
  SharedBorrow(SharedBorrow&& o) noexcept : counter_(o.counter_) { o.counter_ = nullptr; }
  SharedBorrow& operator=(SharedBorrow&& o) noexcept {
    std::swap(counter_, o.counter_);
    return *this;
  }
  ~SharedBorrow() {
    if (counter_) counter_->fetch_sub(1, std::memory_order_release);
  }
  bool ok() const { return counter_ != nullptr; }

 private:
  std::atomic<std::intptr_t>* counter_ = nullptr;
};

// RAII exclusive borrow; check `ok()` after construction.
class ExclusiveBorrow {
 public:
  ExclusiveBorrow() = default;
  explicit ExclusiveBorrow(std::atomic<std::intptr_t>& counter)
      : counter_(try_borrow_exclusive(counter) ? &counter : nullptr) {}
  ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : counter_(o.counter_) { o.counter_ = nullptr; }
  ExclusiveBorrow& operator=(ExclusiveBorrow&& o) noexcept {
    std::swap(counter_, o.counter_);
    return *this;
  }
  ~ExclusiveBorrow() {
    if (counter_) counter_->store(0, std::memory_order_release);
  }
  bool ok() const { return counter_ != nullptr; }

 private:
  std::atomic<std::intptr_t>* counter_ = nullptr;
};

}  // namespace verided::py
