/*
 * Words each reason a similarity query can fail as one message, by visiting the variant with a
 * lambda per alternative. Store passes on the wrapped error's own text, and LiteralDecode puts the
 * literal's error behind the embedding's id.
 */
#include "vantor/query/vector_query_error.hpp"

#include <fmt/format.h>

namespace verided::vantor::query {

namespace {

// Joins the lambdas into one callable; the using declaration lets their call operators overload
// one another.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string VectorQueryError::to_string() const {
  // There is no catch-all lambda, so an alternative added to the variant does not compile until it
  // has its message here.
  return std::visit(
      Overloaded{
          [](const Store& e) { return e.error.to_string(); },
          [](const Malformed& e) { return fmt::format("vector query is malformed: {}", e.text); },
          [](const CrossSpace& e) {
            return fmt::format(
                "cross-space comparison rejected: query vector is in space `{}` but candidate embedding `{}` is in "
                "space `{}`; comparing vectors from different embedding spaces is meaningless",
                e.query_space, e.embedding_id, e.candidate_space);
          },
          [](const DimensionMismatch& e) {
            return fmt::format(
                "vector dimension mismatch: query vector has {} dimensions but candidate embedding `{}` has {}; "
                "cannot compute similarity",
                e.query_dimension, e.embedding_id, e.candidate_dimension);
          },
          [](const ZeroMagnitude& e) {
            return fmt::format(
                "embedding `{}` has zero magnitude; cosine similarity is undefined for a zero vector", e.embedding_id);
          },
          [](const LiteralDecode& e) {
            return fmt::format("embedding `{}`: vector literal decode failed: {}", e.embedding_id, e.error.to_string());
          },
      },
      v);
}

}  // namespace verided::vantor::query
