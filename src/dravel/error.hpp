// DravelError: the one error type of the trust project. Every variant renders as a fixed
// prefix and its payload; the rendered text is what callers outside see (Python raises it
// as the text of a RuntimeError), so the templates never change. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::dravel {

class DravelError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Serialization,
    LockTimeout,
    KeyNotFound,
    Chain,
    ConstraintViolation,
    InvalidIdentifier,
    TamperDetected,
    Session,
    Delegation,
    Hold,
    Migration,
    InvalidPostureTransition,
    Vrix,
    DuplicateTemplate,
    BundleIntegrity,
    Conformance,
    RecoveryNotAnchored,
    RecoveredAtMismatch,
    PostureStoreFailed,
  };

  // The platform's description of an I/O failure, " (os error N)" appended when it has a code.
  static DravelError io(const std::error_code& code);
  static DravelError io(std::string description);
  static DravelError serialization(const core::json::Error& error);
  static DravelError serialization(std::string message);
  static DravelError lock_timeout(double seconds, std::string path);
  // Any variant whose payload is one text.
  static DravelError text(Kind kind, std::string detail);
  static DravelError invalid_posture_transition(std::string from, std::string to);
  static DravelError duplicate_template(std::string name, std::string author);
  static DravelError fixed(Kind kind);  // RecoveryNotAnchored, RecoveredAtMismatch
  static DravelError from_vrix_message(std::string_view message);
  template <class E>
  static DravelError from_vrix_error(E&& error) {
    return text(Kind::Vrix, error.message());
  }

  Kind kind() const { return kind_; }
  // The payload text (detail, source text, or the first of two texts).
  const std::string& detail() const { return first_; }
  // The rendered message.
  std::string to_string() const;

  friend bool operator==(const DravelError&, const DravelError&) = default;

 private:
  DravelError(Kind kind, std::string first, std::string second = {}, double seconds = 0)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), seconds_(seconds) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  double seconds_ = 0;
};

template <class T>
using DravelResult = Result<T, DravelError>;

}  // namespace verided::dravel
