// The frame every trust-protocol class and function of the module is built on:
//
// - the two ways a trust-protocol failure reaches Python: the typed mapping
//   (`vrix_err_to_pyerr`: one class of the VrixError family per variant, a message that
//   names the variant and carries only a fingerprint and the length of the native text, so
//   no hash, identifier or detail leaks) and the plain mapping (`into_pyerr`: ValueError
//   with the native display text), with `typed` / `plain` to apply them to a result;
// - `py_to_json_value`, the conversion of a free-form Python value attached to a trust
//   record (the frame's one JSON conversion);
// - the texts the trust classes share: action kinds and outcomes, instants, abbreviated
//   hexadecimal.
//
// Inside this namespace `vrix` is the binding namespace: the native trust protocol is
// `native` (::verided::vrix).
//
// Thread safety: the mappings and texts are pure and keep no state; the conversion needs
// the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/error.hpp"
#include "vrix/evidence.hpp"

namespace verided::py::vrix {

namespace native = ::verided::vrix;

// ---- failures

// The name the typed mapping reports for the error's variant: the variant's own name, or
// "VrixError" for the variants that have no class of their own.
std::string_view reported_name(const native::VrixError& error);
// The class of the VrixError family the typed mapping raises for the error's variant.
const ExceptionType& exception_class(const native::VrixError& error);
// The 16-bit fingerprint of a display text: the low bits of SipHash-1-3 (keys zero) of
// the text's bytes followed by one 0xFF byte.
std::uint16_t display_fingerprint(std::string_view display);
// "{name}: vrix error (fingerprint={4 hex digits}, display_len={bytes})".
std::string typed_message(const native::VrixError& error);

// The typed mapping: the error's class with `typed_message`; the display text goes no further.
ErrorValue vrix_err_to_pyerr(native::VrixError error);
// The plain mapping: ValueError with the error's display text.
ErrorValue into_pyerr(native::VrixError error);

// A native result with its failure mapped the typed way.
template <class T>
std::expected<T, ErrorValue> typed(Result<T, native::VrixError> result) {
  if (!result) return std::unexpected(vrix_err_to_pyerr(std::move(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}
// The same, mapped the plain way.
template <class T>
std::expected<T, ErrorValue> plain(Result<T, native::VrixError> result) {
  if (!result) return std::unexpected(into_pyerr(std::move(result.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// ---- conversions

// One Python value as JSON by the frame's one conversion (json_values.hpp): what the value
// converter takes, as it takes it; NaN, bytes, a set or an object refused naming the field.
std::expected<core::json::Json, ErrorValue> py_to_json_value(PyObject* object);

// ---- shared texts

// "llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction",
// "policy_decision".
std::string_view action_type_text(native::ActionType type);
// "success", "failure: {reason}", "partial: {detail}".
std::string action_outcome_text(const native::ActionOutcome& outcome);
// RFC 3339 in UTC with "+00:00" and a 3, 6 or 9 digit fraction only when needed.
std::string instant_text(core::UtcNanos at);
// The text whole when at most 16 characters, else its first 8 and last 8 joined by "...".
std::string abbreviated(std::string_view text);

}  // namespace verided::py::vrix
