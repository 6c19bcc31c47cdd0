// Test support: holds the governance posture at a fixed value for a scope, then returns it
// to what the environment says.
#pragma once

#include "governance/posture/posture.hpp"

namespace verided::testing {

class PostureGuard {
 public:
  explicit PostureGuard(bool required) { governance::posture::set_override(required); }
  ~PostureGuard() { governance::posture::clear_override(); }
  PostureGuard(const PostureGuard&) = delete;
  PostureGuard& operator=(const PostureGuard&) = delete;
};

}  // namespace verided::testing
