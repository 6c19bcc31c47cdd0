// AlgorithmId: the versioned signing-algorithm token that every signed trust record
// carries in its top-level `alg_id`, the one registry of known tokens (consulted in table
// order), and the reader that accepts only an active one. There is no fall-back and no
// normalisation: matching is exact, byte for byte. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::vrix {

enum class AlgorithmStatus { Active, Reserved, ReservedUnregistered, Unregistered };

// "active", "reserved", "reserved-unregistered", "unregistered".
std::string_view to_string(AlgorithmStatus status);
// "Active", "Reserved", "ReservedUnregistered", "Unregistered".
std::string_view debug_name(AlgorithmStatus status);

// One row of the registry.
struct AlgorithmEntry {
  std::string_view token;
  AlgorithmStatus status;
};

// The registry, in the order lookups consult it.
std::span<const AlgorithmEntry> algorithm_registry();

// The token new records carry when nobody names one.
inline constexpr std::string_view kDefaultAlgorithm = "vrix-v1";

// Why an `alg_id` was refused.
struct AlgorithmIdError {
  enum class Kind { InvalidShape, Unsupported };
  Kind kind;
  std::string found;   // InvalidShape: what was found instead; Unsupported: the token
  AlgorithmStatus status = AlgorithmStatus::Unregistered;

  // "alg_id must be a non-empty string, got empty string", or "unsupported-algorithm:
  // \"vrix-v2\" is reserved-unregistered; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 §3.3)".
  std::string message() const;
};

class AlgorithmId {
 public:
  AlgorithmId() = default;

  // The registry status of `text`, by exact byte match; never fails.
  static AlgorithmStatus lookup(std::string_view text);
  // The active tokens, in registry order.
  static std::span<const std::string_view> active();

  // Checks a token read from a record.
  static Result<AlgorithmId, AlgorithmIdError> from_text(std::string_view text);
  // Reads `alg_id` from a JSON value: a string naming an active token. Anything else
  // fails with the reader's invalid-type error (expecting "a string") or the
  // AlgorithmIdError's message.
  static Result<AlgorithmId, core::json::Error> deserialize(const core::json::Json& value);

  // The default identifier, "vrix-v1".
  static AlgorithmId default_id();

  const std::string& text() const { return text_; }
  // {"alg_id":"<token>"}: the identifier on its own, as handed to other languages.
  std::string canonical_bytes() const;
  friend bool operator==(const AlgorithmId&, const AlgorithmId&) = default;

 private:
  explicit AlgorithmId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace verided::vrix

namespace verided::core::json {

// So that a signed record can declare its `alg_id` as a vrix::AlgorithmId field.
template <>
struct FieldReader<vrix::AlgorithmId> {
  static bool read(Reader& r, vrix::AlgorithmId& out);
};

}  // namespace verided::core::json
