// The errors of the durable stores: StoreError (execution and node-history stores) and
// IdempotencyStoreError (idempotency-result store), plus IoError, the operating-system I/O
// failure a StoreError::Io carries as its cause. Immutable values; safe to share.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "core/error.hpp"

namespace verided::infra {

// An operating-system I/O failure: its message is the system's own text for the code.
class IoError final : public ChainedError {
 public:
  explicit IoError(std::error_code code) : code_(code) {}
  const std::error_code& code() const { return code_; }
  std::string message() const override { return code_.message(); }
  // Os { code: 28, message: "No space left on device" }
  std::string debug() const override;

 private:
  std::error_code code_;
};

class StoreError final : public ChainedError {
 public:
  // Integrity: a stored record that does not match its digest, or a file that is not the
  // store it should be; what was read is never handed out.
  enum class Kind { Io, Serialization, Storage, Integrity };

  static StoreError io(std::error_code code) { return StoreError(IoError(code)); }
  static StoreError serialization(std::string text) { return StoreError(Kind::Serialization, std::move(text)); }
  static StoreError storage(std::string text) { return StoreError(Kind::Storage, std::move(text)); }
  static StoreError integrity(std::string text) { return StoreError(Kind::Integrity, std::move(text)); }

  Kind kind() const { return kind_; }
  // "IO error: {}", "serialization error: {}", "storage error: {}", "integrity error: {}".
  std::string message() const override;
  // The I/O error for Io; none otherwise.
  const ChainedError* source() const override;
  // Storage("disk full"), Io(Os { ... }).
  std::string debug() const override;

 private:
  explicit StoreError(IoError io) : kind_(Kind::Io), io_(std::move(io)) {}
  StoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)), io_(std::error_code()) {}

  Kind kind_;
  std::string text_;
  IoError io_;
};

class IdempotencyStoreError final : public ChainedError {
 public:
  enum class Kind { Serialization, Storage };

  static IdempotencyStoreError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static IdempotencyStoreError storage(std::string text) { return {Kind::Storage, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  IdempotencyStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace verided::infra
