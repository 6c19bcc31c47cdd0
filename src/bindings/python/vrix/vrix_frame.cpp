/*
 * Turns native trust protocol errors into Python exceptions and supplies the conversions and texts
 * the trust bindings share. A native error's variant number selects one row of a fixed table; that
 * row decides both the exception class and the name shown, and `typed_message` joins the name to a
 * fingerprint and the length of the native text. The plain mapping skips the table and passes the
 * native text on.
 */
#include "bindings/python/vrix/vrix_frame.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/json_values.hpp"
#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "core/siphash.hpp"

namespace verided::py::vrix {

namespace vrix_frame_ops {

// Where each variant goes, by variant number: its class, and whether the message names the
// variant itself (the variants without a class of their own report the root's name).
struct Route {
  const ExceptionType* type;
  bool named;
};

constexpr std::size_t kVariants = native::kVrixErrorVariants;

// Rows are found by position alone, so their order must match the variant numbers of
// `native::VrixError`. A variant inserted in the middle without its row shifts the later ones to a
// wrong row. A row too many fails to compile, but a missing one leaves a null `type` at the end,
// which `exception_class` would dereference.
const std::array<Route, kVariants>& routes() {
  static const std::array<Route, kVariants> table{{
      {&kVrixValidationError, true},   // Algorithm
      {&kVrixAuthorityError, true},    // SignatureVerification
      {&kVrixAuthorityError, true},    // SigningFailed
      {&kVrixAuthorityError, true},    // ChainIntegrity
      {&kVrixAuthorityError, true},    // EmptyChain
      {&kVrixAuthorityError, true},    // BlockIndexOutOfRange
      {&kVrixAuthorityError, true},    // DuplicateBlock
      {&kVrixValidationError, true},   // InvalidGenesis
      {&kVrixValidationError, true},   // InvalidEvidence
      {&kVrixEnvelopeError, true},     // PostureTransitionDenied
      {&kVrixEnvelopeError, true},     // CapabilityDenied
      {&kVrixAuthorityError, true},    // LedgerError
      {&kVrixValidationError, true},   // Serialization
      {&kVrixEnvelopeError, true},     // ResourceLimitExceeded
      {&kVrixAuthorityError, true},    // NotFound
      {&kVrixDelegationError, true},   // DelegationConstraintViolation
      {&kVrixDelegationError, true},   // DisjointAllowList
      {&kVrixDelegationError, true},   // DelegationNotFound
      {&kVrixDelegationError, true},   // DelegationRevoked
      {&kVrixDelegationError, true},   // DelegationExpired
      {&kVrixDelegationError, true},   // HumanInterventionError
      {&kVrixValidationError, true},   // InvalidConfiguration
      {&kVrixEnvelopeError, true},     // NonceReplay
      {&kVrixError, false},            // TrustClockUnverifiable
      {&kVrixEnvelopeError, true},     // ChallengeExpired
      {&kVrixAuthorityError, true},    // StoreError
      {&kVrixAuthorityError, true},    // ChainResolution
      {&kVrixConstraintError, true},   // ConstraintViolation
      {&kVrixEnvelopeError, true},     // RevokedRecord
      {&kVrixEnvelopeError, true},     // ExpiredCredential
      {&kVrixValidationError, true},   // InvalidReasoning
      {&kVrixDelegationError, true},   // MultiSig
      {&kVrixError, false},            // Shamir
      {&kVrixError, false},            // DuplicateAuthority
      {&kVrixError, false},            // ReplaceRequiresForce
      {&kVrixError, false},            // NoSuchAuthority
      {&kVrixError, false},            // Rfc3161
      {&kVrixError, false},            // Internal
  }};
  return table;
}

const Route& route_of(const native::VrixError& error) { return routes()[error.index()]; }

}  // namespace vrix_frame_ops

// An error whose row has `named` false, such as Shamir, is reported as "VrixError", so the message
// does not tell which variant it was.
std::string_view reported_name(const native::VrixError& error) {
  using namespace vrix_frame_ops;
  return route_of(error).named ? error.variant_name() : std::string_view("VrixError");
}

const ExceptionType& exception_class(const native::VrixError& error) {
  using namespace vrix_frame_ops;
  return *route_of(error).type;
}

// The 0xFF byte is part of the hashed input, so dropping it would change the fingerprints. The
// mask keeps the low 16 bits: a hash ending in the hex digits 700ab gives 0x00ab, which
// `typed_message` prints as 00ab.
std::uint16_t display_fingerprint(std::string_view display) {
  std::string bytes(display);
  bytes.push_back('\xFF');
  return static_cast<std::uint16_t>(core::siphash13(bytes) & 0xFFFF);
}

std::string typed_message(const native::VrixError& error) {
  const std::string display = error.message();
  // `display_len` counts bytes, not characters: an accented letter that takes two bytes in UTF-8
  // adds two.
  return fmt::format("{}: vrix error (fingerprint={:04x}, display_len={})", reported_name(error),
                     display_fingerprint(display), display.size());
}

ErrorValue vrix_err_to_pyerr(native::VrixError error) {
  return custom_error(exception_class(error), typed_message(error));
}

ErrorValue into_pyerr(native::VrixError error) { return value_error(error.message()); }

std::expected<core::json::Json, ErrorValue> py_to_json_value(PyObject* object) {
  auto converted = py_to_json(object);
  // `py_to_json` signals failure through the interpreter's pending exception, which
  // `pending_error` turns into the ErrorValue returned here.
  if (!converted) return std::unexpected(pending_error());
  return std::move(*converted);
}

std::string_view action_type_text(native::ActionType type) {
  switch (type) {
    case native::ActionType::LlmCall: return "llm_call";
    case native::ActionType::ToolCall: return "tool_call";
    case native::ActionType::DataAccess: return "data_access";
    case native::ActionType::SubAgentSpawn: return "sub_agent_spawn";
    case native::ActionType::UserInteraction: return "user_interaction";
    case native::ActionType::PolicyDecision: return "policy_decision";
  }
  return "llm_call";
}

std::string action_outcome_text(const native::ActionOutcome& outcome) { return outcome.display(); }

std::string instant_text(core::UtcNanos at) { return core::rfc3339_utc(core::UtcTime::from(at)); }

// The length test keeps `size() - 8` from wrapping below zero and the two halves from overlapping.
// A public key of 64 hex digits becomes 8 + 3 + 8 = 19 characters.
std::string abbreviated(std::string_view text) {
  if (text.size() <= 16) return std::string(text);
  return fmt::format("{}...{}", text.substr(0, 8), text.substr(text.size() - 8));
}

}  // namespace verided::py::vrix
