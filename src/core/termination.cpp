#include "core/termination.hpp"

namespace verided::core {

TerminationCondition& TerminationCondition::operator=(const TerminationCondition& other) {
  if (this != &other) *this = TerminationCondition(other);
  return *this;
}

TerminationCondition& TerminationCondition::operator=(TerminationCondition&& other) noexcept {
  if (this == &other) return *this;
  // The old children go into a temporary first so that their release is iterative too.
  TerminationCondition old(std::move(*this));
  kind_ = other.kind_;
  leaf_ = std::move(other.leaf_);
  children_ = std::move(other.children_);
  return *this;
}

TerminationCondition::~TerminationCondition() {}

std::string TerminationError::message() const { return {}; }
std::string TerminationError::debug() const { return {}; }

}  // namespace verided::core
