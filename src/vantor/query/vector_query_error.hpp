// VectorQueryError: why a similarity query over stored embeddings failed: the store, a
// malformed query vector, vectors of different embedding spaces or dimensions, a zero
// vector, or a stored literal that does not decode. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vantor/error.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::query {

struct VectorQueryError {
  struct Store {
    VantorError error;
  };
  struct Malformed {
    std::string text;
  };
  struct CrossSpace {
    std::string query_space;
    std::string embedding_id;
    std::string candidate_space;
  };
  struct DimensionMismatch {
    std::uint64_t query_dimension = 0;
    std::uint64_t candidate_dimension = 0;
    std::string embedding_id;
  };
  struct ZeroMagnitude {
    std::string embedding_id;
  };
  struct LiteralDecode {
    std::string embedding_id;
    VectorLiteralError error;
  };
  std::variant<Store, Malformed, CrossSpace, DimensionMismatch, ZeroMagnitude, LiteralDecode> v;

  std::string to_string() const;
};

}  // namespace verided::vantor::query
