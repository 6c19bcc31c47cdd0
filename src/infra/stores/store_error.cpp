/*
 * Renders store errors in two forms, a prefixed message for readers and a constructor-like debug
 * text with its strings in debug form, and exposes an I/O failure as the cause.
 */
#include "infra/stores/store_error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::infra {

std::string IoError::debug() const {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("Os {{ code: {}, message: {} }}", code_.value(), core::text_forms::string_debug(code_.message()));
}

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::Io: return "IO error: " + io_.message();
    case Kind::Serialization: return "serialization error: " + text_;
    case Kind::Storage: return "storage error: " + text_;
    case Kind::Integrity: return "integrity error: " + text_;
  }
  return {};
}

// The pointer refers to a member, so it is valid only while this StoreError lives. The kind must
// decide, since io_ exists for every kind and holds an empty code for the others.
const ChainedError* StoreError::source() const { return kind_ == Kind::Io ? &io_ : nullptr; }

std::string StoreError::debug() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + io_.debug() + ")";
    case Kind::Serialization: return "Serialization(" + core::text_forms::string_debug(text_) + ")";
    case Kind::Storage: return "Storage(" + core::text_forms::string_debug(text_) + ")";
    case Kind::Integrity: return "Integrity(" + core::text_forms::string_debug(text_) + ")";
  }
  return {};
}

std::string IdempotencyStoreError::message() const {
  return (kind_ == Kind::Serialization ? "serialization error: " : "storage error: ") + text_;
}

std::string IdempotencyStoreError::debug() const {
  return (kind_ == Kind::Serialization ? "Serialization(" : "Storage(") + core::text_forms::string_debug(text_) + ")";
}

}  // namespace verided::infra
