// Conformance vectors: behavioural assertions of the delegate rules, each anchored to a
// numbered section, with what makes one valid, how a set is validated, the built-in suite
// and its JSON text. Pure functions over plain values; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "delegate/runtime/records.hpp"

namespace verided::delegate::runtime {

struct ConformanceError {
  struct InvalidAnchor {
    std::string detail;  // the anchor parser's message
  };
  struct EmptyField {
    std::string_view field;
    std::string_view description;
  };
  struct DuplicateId {
    std::string id;
  };
  std::variant<InvalidAnchor, EmptyField, DuplicateId> detail;

  std::string message() const;
};

// A dotted-decimal section number (5, 7.3, 10.2.1); only the parser makes one.
class SpecAnchor {
 public:
  static Result<SpecAnchor, ConformanceError> parse(std::string_view text);
  const std::string& section() const { return section_; }
  friend bool operator==(const SpecAnchor&, const SpecAnchor&) = default;

 private:
  explicit SpecAnchor(std::string section) : section_(std::move(section)) {}
  std::string section_;
};

struct ConformanceVector {
  std::string id;
  SpecAnchor spec_anchor;
  std::string given;
  std::string behaviour;
  BehaviouralOutcome expected = BehaviouralOutcome::Accept;

  // id, given, behaviour: none may be blank (empty or only Unicode white space).
  Result<void, ConformanceError> validate() const;
  static Result<ConformanceVector, ConformanceError> create(std::string id, SpecAnchor anchor, std::string given,
                                                            std::string behaviour, BehaviouralOutcome expected);

  ConformanceVectorWire to_wire() const;
  // Reads the wire form; an anchor or content fault ends the read with its display text.
  static Result<ConformanceVector, core::json::Error> from_json(std::string_view text);
  static Result<ConformanceVector, ConformanceError> from_wire(ConformanceVectorWire wire);

  friend bool operator==(const ConformanceVector&, const ConformanceVector&) = default;
};

// Each vector validated, then its id compared (exact bytes) with those before it.
Result<void, ConformanceError> validate_vector_set(std::span<const ConformanceVector> vectors);
// The built-in suite of four vectors.
Result<std::vector<ConformanceVector>, ConformanceError> spec_vectors();
// "[" wire forms joined by "," "]", no white space.
std::string vectors_json(std::span<const ConformanceVector> vectors);

}  // namespace verided::delegate::runtime
