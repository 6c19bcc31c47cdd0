/*
 * Builds DravelError values and renders them as text. The factories store raw payloads through the
 * one private constructor, and to_string adds the prefix for the kind only when asked. Payloads
 * should therefore arrive without that prefix, or it would appear twice.
 */
#include "dravel/error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::dravel {

// On Linux, a missing file gives "No such file or directory (os error 2)", which to_string renders
// behind "I/O error: ".
DravelError DravelError::io(const std::error_code& code) {
  return DravelError(Kind::Io, fmt::format("{} (os error {})", code.message(), code.value()));
}

DravelError DravelError::io(std::string description) { return DravelError(Kind::Io, std::move(description)); }

// The JSON error is flattened to text here; its structure is not kept.
DravelError DravelError::serialization(const core::json::Error& error) {
  return DravelError(Kind::Serialization, error.to_string());
}

DravelError DravelError::serialization(std::string message) {
  return DravelError(Kind::Serialization, std::move(message));
}

// The path takes the first text slot, so detail() returns the path and the wait shows only in
// to_string.
DravelError DravelError::lock_timeout(double seconds, std::string path) {
  return DravelError(Kind::LockTimeout, std::move(path), {}, seconds);
}

DravelError DravelError::text(Kind kind, std::string detail) { return DravelError(kind, std::move(detail)); }

// Argument order matters: detail() returns the state being left, and the target state appears only
// in the rendered message.
DravelError DravelError::invalid_posture_transition(std::string from, std::string to) {
  return DravelError(Kind::InvalidPostureTransition, std::move(from), std::move(to));
}

DravelError DravelError::duplicate_template(std::string name, std::string author) {
  return DravelError(Kind::DuplicateTemplate, std::move(name), std::move(author));
}

// Stores an empty payload, which suits kinds whose message is a constant. With Kind::Hold, for
// example, the text would end right after "hold error: ".
DravelError DravelError::fixed(Kind kind) { return DravelError(kind, {}); }

// Copies the view, so the error owns its text and may outlive the caller's buffer.
DravelError DravelError::from_vrix_message(std::string_view message) {
  return DravelError(Kind::Vrix, std::string(message));
}

std::string DravelError::to_string() const {
  // There is no default case, so a compiler with switch warnings on can point out a Kind added
  // without a message.
  switch (kind_) {
    case Kind::Io: return "I/O error: " + first_;
    case Kind::Serialization: return "serialization error: " + first_;
    case Kind::LockTimeout: {
      std::string seconds;
      core::text_forms::append_float_display(seconds, seconds_);
      return fmt::format("lock timeout after {}s on {}", seconds, first_);
    }
    case Kind::KeyNotFound: return "key not found: " + first_;
    case Kind::Chain: return "chain error: " + first_;
    case Kind::ConstraintViolation: return "constraint violation: " + first_;
    case Kind::InvalidIdentifier: return "invalid identifier: " + first_;
    case Kind::TamperDetected: return "tamper detected: " + first_;
    case Kind::Session: return "session error: " + first_;
    case Kind::Delegation: return "delegation error: " + first_;
    case Kind::Hold: return "hold error: " + first_;
    case Kind::Migration: return "migration error: " + first_;
    case Kind::InvalidPostureTransition: return fmt::format("invalid posture transition from {} to {}", first_, second_);
    case Kind::Vrix: return "VRIX error: " + first_;
    case Kind::DuplicateTemplate: return fmt::format("duplicate template: name={}, author={}", first_, second_);
    case Kind::BundleIntegrity: return "bundle integrity error: " + first_;
    case Kind::Conformance: return "conformance error: " + first_;
    // This kind and the next ignore the payload.
    case Kind::RecoveryNotAnchored:
      return "recovery refused: restore receipt is not trust-anchored (attested time required)";
    case Kind::RecoveredAtMismatch:
      return "recovery refused: supplied recovered_at does not match the attested restore receipt";
    case Kind::PostureStoreFailed: return "posture store error: " + first_;
  }
  // Reached only when kind_ holds a value outside the enumerators; the payload is then returned
  // without a prefix.
  return first_;
}

}  // namespace verided::dravel
