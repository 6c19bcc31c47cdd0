// ModelSnapshot: a copy of a model together with the bytes of the object it was copied
// from, so that a model given again can be found equal to the copy without comparing it
// member by member. A transaction keeps one for each model its creates bound and checks
// each later create's model against it.
//
// The bytes are those of the model object and of the arrays it owns (its fields, its
// unique constraints). Texts short enough to sit inside their own object are among those
// bytes; a model holding a longer text, or a default value holding an array or an object
// (owned memory outside the bytes), gets no byte test and is always compared member by
// member. Shared immutable values (the wrapped type of a provenance field, the text of a
// default value) are referred to by pointer in the bytes: the copy shares them, so while
// the snapshot lives nothing else can take their place at the same address.
//
// A plain value: build it on one thread, then `matches` from any number at once.
#pragma once

#include <string>

#include "vantor/model/model_definition.hpp"

namespace verided::vantor::model {

class ModelSnapshot {
 public:
  explicit ModelSnapshot(const ModelDefinition& model);

  const ModelDefinition& model() const { return copy_; }
  // Whether `model` equals the copy (as operator== says): at once when it holds the very
  // bytes the original held, else member by member.
  bool matches(const ModelDefinition& model) const;

 private:
  bool same_bytes(const ModelDefinition& model) const;

  ModelDefinition copy_;
  std::string bytes_;  // empty: no byte test
};

}  // namespace verided::vantor::model
