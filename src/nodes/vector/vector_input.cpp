/*
 * Turns loosely typed workflow values into the float vectors and records that the store takes.
 * Both entry points run their numbers through parse_floats and differ in the path that an error
 * names. Records are checked field by field, and the first failure abandons the whole result, so a
 * caller never receives a partly converted batch.
 */
#include "nodes/vector/vector_input.hpp"

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::vector {

namespace {

using workflow::NodeError;

// One element as a 32-bit float: Floats beyond its range become infinities.
std::optional<float> element_to_float(const core::Value& element) {
  // Large integers lose precision: 16777217 becomes 16777216, as a 32-bit float has 24 significant
  // bits.
  if (const std::int64_t* i = element.if_integer()) return static_cast<float>(*i);
  if (const double* f = element.if_float()) return static_cast<float>(*f);
  return std::nullopt;
}

// The elements in order; `name` is formatted with the position of a refused element.
template <class Name>
Result<std::vector<float>, NodeError> parse_floats(const core::Array& elements, Name name) {
  std::vector<float> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::optional<float> f = element_to_float(elements[i]);
    // `name` is called only on failure, so accepted elements cost no string formatting. A third
    // element that is a string is reported as "query_vector[2]".
    if (!f) return std::unexpected(node_config::wrong_kind(name(i), "a number", elements[i]));
    out.push_back(*f);
  }
  return out;
}

// The id and the embedding are mandatory, and their checks come before the unchecked `as_string`
// and `as_array` calls that depend on them.
Result<VectorRecord, NodeError> parse_vector_record(const core::Value& element, std::optional<std::int64_t> dimension) {
  const core::ValueMap* object = element.if_object();
  if (object == nullptr) return std::unexpected(node_config::wrong_kind("vectors[]", "an object", element));
  const core::Value* id = object->find("id");
  if (id == nullptr || !id->is_string())
    return std::unexpected(NodeError::invalid_input("vectors[].id", "string", "missing or non-string"));
  const core::Value* embedding = object->find("embedding");
  if (embedding == nullptr || !embedding->is_array())
    return std::unexpected(NodeError::invalid_input("vectors[].embedding", "array of floats", "missing or non-array"));
  VERIDED_TRY(floats,
      parse_floats(embedding->as_array(), [](std::size_t i) { return fmt::format("vectors[].embedding[{}]", i); }));
  // The cast avoids a signed comparison with size(); a negative dimension would become a huge
  // number and match no embedding. Without a dimension even an empty embedding passes.
  if (dimension && static_cast<std::uint64_t>(*dimension) != floats->size())
    return std::unexpected(NodeError::invalid_input("vectors[].embedding", fmt::format("dimension {}", *dimension),
                                                    fmt::format("dimension {}", floats->size())));
  const core::Value* metadata = object->find("metadata");
  // Metadata is optional here: when it is missing or not an object the record gets an empty map
  // instead of an error.
  return VectorRecord{id->as_string().str(), std::move(*floats),
                      metadata != nullptr && metadata->is_object() ? metadata->as_object() : core::ValueMap{}};
}

}  // namespace

Result<std::vector<float>, NodeError> parse_query_vector(const core::Array& elements) {
  return parse_floats(elements, [](std::size_t i) { return fmt::format("query_vector[{}]", i); });
}

Result<std::vector<VectorRecord>, NodeError> parse_vector_records(const core::Array& elements,
                                                                  std::optional<std::int64_t> dimension) {
  std::vector<VectorRecord> records;
  records.reserve(elements.size());
  for (const core::Value& element : elements) {
    VERIDED_TRY(record, parse_vector_record(element, dimension));
    // Records keep their input order, and repeated ids are passed on as they are.
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace verided::nodes::vector
