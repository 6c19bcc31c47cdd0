/*
 * Gives memory failures their text: the two enum kinds index one shared table, and a re-ranking
 * failure is formatted from whichever alternative its variant holds.
 */
#include "pellix/memory/engine_errors.hpp"

#include <array>

#include <fmt/format.h>

#include "core/overloaded.hpp"

namespace verided::pellix::memory {

namespace {

// MemoryScopeErrorKind uses entries 0 to 9 and MemoryHostErrorKind all 17, so the order has to
// match both enums. RevisionConflict is 9 in either and reads "memory revision conflict";
// HostAuthorityPredicateMissing, at 10, is the first that only the host enum reaches.
constexpr std::array<std::string_view, 17> kTexts = {
    "invalid memory scope input",
    "memory scope not admitted",
    "memory scope cannot be resolved",
    "memory scope resolution unavailable",
    "memory storage unavailable",
    "memory operation refused",
    "invalid memory record",
    "unsupported memory schema version",
    "memory idempotency conflict",
    "memory revision conflict",
    "memory host authority predicate missing",
    "memory host denied operation",
    "memory host authority unavailable",
    "invalid memory operation binding",
    "memory scope target kind does not match action",
    "memory admission binding mismatch",
    "memory engine bounds unavailable",
};

}  // namespace

std::string_view message(MemoryScopeErrorKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }
std::string_view message(MemoryHostErrorKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

// The visit needs a handler for every alternative, so a new one in the variant does not compile
// until it has a text here.
std::string FineRankError::to_string() const {
  return std::visit(
      core::Overloaded{
          [](const EmbeddingCall& e) { return "embedding call failed: " + e.error.to_string(); },
          [](const SpaceMismatch& e) {
            return fmt::format("embedding-space mismatch at candidate {}: query space '{}' != candidate space '{}'",
                               e.candidate, e.query_space, e.candidate_space);
          },
          [](const DimensionMismatch& e) {
            return fmt::format("embedding dimension mismatch at candidate {}: query dim {} != candidate dim {}",
                               e.candidate, e.query_dim, e.candidate_dim);
          },
          [](const EmptyQuery&) {
            // Built as a std::string because std::visit needs one return type from all handlers; a
            // bare literal would return a pointer.
            return std::string("empty query embedding: cannot fine-rank against a zero-dimension query vector");
          },
      },
      value);
}

}  // namespace verided::pellix::memory
