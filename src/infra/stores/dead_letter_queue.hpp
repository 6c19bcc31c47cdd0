// DeadLetterQueue: the contract of the bounded first-in first-out queue of runs that failed
// for good, its error DlqError, and InMemoryDlq. Queues are shared between threads; every
// operation may be called concurrently.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "infra/stores/dead_letter_entry.hpp"
#include "core/result.hpp"

namespace verided::infra {

class DlqError final : public ChainedError {
 public:
  enum class Kind { Full, Storage };

  static DlqError full(std::size_t capacity) { return DlqError(Kind::Full, capacity, {}); }
  static DlqError storage(std::string text) { return DlqError(Kind::Storage, 0, std::move(text)); }

  Kind kind() const { return kind_; }
  std::size_t capacity() const { return capacity_; }
  // "dead letter queue is full (capacity: {})" / "DLQ error: {}"
  std::string message() const override;
  std::string debug() const override;

 private:
  DlqError(Kind kind, std::size_t capacity, std::string text)
      : kind_(kind), capacity_(capacity), text_(std::move(text)) {}
  Kind kind_;
  std::size_t capacity_;
  std::string text_;
};

class DeadLetterQueue {
 public:
  virtual ~DeadLetterQueue() = default;

  // Appends the entry; an entry without id is given a fresh random UUID.
  virtual async::Task<Result<void, DlqError>> push(DeadLetterEntry entry) = 0;
  virtual async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> pop() = 0;
  // Copies of the oldest entries, oldest first.
  virtual async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> peek(std::size_t limit) = 0;
  virtual async::Task<Result<std::size_t, DlqError>> len() = 0;
  virtual async::Task<Result<bool, DlqError>> is_empty();
  virtual async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> list(std::size_t limit) = 0;
  virtual async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> remove(std::string id) = 0;
};

class InMemoryDlq final : public DeadLetterQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;
  explicit InMemoryDlq(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  async::Task<Result<void, DlqError>> push(DeadLetterEntry entry) override;
  async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> pop() override;
  async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> peek(std::size_t limit) override;
  async::Task<Result<std::size_t, DlqError>> len() override;
  async::Task<Result<std::vector<DeadLetterEntry>, DlqError>> list(std::size_t limit) override;
  async::Task<Result<std::optional<DeadLetterEntry>, DlqError>> remove(std::string id) override;

 private:
  std::size_t capacity_;
  // Never held across a suspension point.
  std::mutex mu_;
  std::deque<DeadLetterEntry> entries_;
};

}  // namespace verided::infra
