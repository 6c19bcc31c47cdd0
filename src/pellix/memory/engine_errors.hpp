// The failure kinds of the governed memory engine (scope and host checks) and of ranked
// recall's re-ranking by embedding similarity, each with its fixed text. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "pellix/llm/client_error.hpp"

namespace verided::pellix::memory {

enum class MemoryScopeErrorKind : std::uint8_t {
  ScopeInputInvalid,
  ScopeNotAdmitted,
  ScopeUnresolvable,
  ScopeResolutionUnavailable,
  StorageUnavailable,
  OperationRefused,
  RecordInvalid,
  SchemaVersionUnsupported,
  IdempotencyConflict,
  RevisionConflict,
};

// The scope kinds (0 to 9, the same texts) followed by the host's own.
enum class MemoryHostErrorKind : std::uint8_t {
  ScopeInputInvalid,
  ScopeNotAdmitted,
  ScopeUnresolvable,
  ScopeResolutionUnavailable,
  StorageUnavailable,
  OperationRefused,
  RecordInvalid,
  SchemaVersionUnsupported,
  IdempotencyConflict,
  RevisionConflict,
  HostAuthorityPredicateMissing,
  HostDeniedOperation,
  HostAuthorityUnavailable,
  OperationBindingInvalid,
  ScopeTargetKindMismatch,
  AdmissionBindingMismatch,
  EngineBoundsUnavailable,
};

std::string_view message(MemoryScopeErrorKind kind);
std::string_view message(MemoryHostErrorKind kind);

struct FineRankError {
  struct EmbeddingCall {
    llm::LlmClientError error;
  };
  struct SpaceMismatch {
    std::uint64_t candidate = 0;
    std::string query_space;
    std::string candidate_space;
  };
  struct DimensionMismatch {
    std::uint64_t candidate = 0;
    std::uint64_t query_dim = 0;
    std::uint64_t candidate_dim = 0;
  };
  struct EmptyQuery {};
  std::variant<EmbeddingCall, SpaceMismatch, DimensionMismatch, EmptyQuery> value;

  std::string to_string() const;
};

}  // namespace verided::pellix::memory
