// ScopeProjection: which context keys a scope may read or write. A key is permitted when
// an allow pattern matches it and no deny pattern does (deny wins). Also ScopeError, the
// error of projections and context scopes.
//
// Immutable after construction; copies are independent; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/l3/context/glob.hpp"

namespace verided::pellix::l3 {

// Ordered levels for value classifications and scope clearances.
enum class ClassificationLevel : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };
std::string_view classification_name(ClassificationLevel level);

struct ScopeError {
  enum class Kind : std::uint8_t {
    ProjectionNotSubset,
    WriteProjectionViolation,               // key
    InvalidPattern,                         // pattern, source
    ClearanceExceedsParent,                 // parent = a, requested = b
    ClassificationExceedsClearance,         // key, value classification = a, scope clearance = b
    NotAChild,                              // expected, actual
    DefaultClassificationExceedsClearance,  // default = a, clearance = b
  };
  Kind kind = Kind::ProjectionNotSubset;
  std::string key;  // the key, or the pattern
  std::string source;
  ClassificationLevel a = ClassificationLevel::Public;
  ClassificationLevel b = ClassificationLevel::Public;
  core::Uuid expected;
  std::optional<core::Uuid> actual;

  std::string message() const;
};

class ScopeProjection {
 public:
  // Compiles the allow patterns, then the deny patterns; the first that does not parse is
  // InvalidPattern with its text.
  static Result<ScopeProjection, ScopeError> create(std::vector<std::string> allow, std::vector<std::string> deny = {});
  // Allows every key ("**"), denies none.
  static ScopeProjection unrestricted();

  bool permits(std::string_view key) const { return allow_.matches(key) && !deny_.matches(key); }
  // An approximation on pattern texts (deny patterns play no part): yes when the parent
  // allows "**" or this projection allows nothing; otherwise each allow pattern must equal
  // one of the parent's or, read as a key, be matched by the parent's allow set ("**" never is).
  bool is_subset_of(const ScopeProjection& parent) const;

  const std::vector<std::string>& allow_patterns() const { return allow_patterns_; }
  const std::vector<std::string>& deny_patterns() const { return deny_patterns_; }

 private:
  std::vector<std::string> allow_patterns_;
  std::vector<std::string> deny_patterns_;
  GlobSet allow_;
  GlobSet deny_;
};

}  // namespace verided::pellix::l3
