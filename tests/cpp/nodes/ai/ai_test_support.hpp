// What the AI-node tests share: scoped environment variables and a scoped governance
// posture, each restoring what was there before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "governance/posture/posture.hpp"

namespace verided::nodes::ai::test_support {

// Sets (a text) or unsets (nullopt) variables for the scope, then restores them.
class ScopedEnv {
 public:
  using Var = std::pair<std::string, std::optional<std::string>>;

  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  explicit ScopedEnv(const std::vector<Var>& vars) {
    for (const auto& [name, value] : vars) set(name.c_str(), value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name);
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    apply(name, value);
  }
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Forces the governance posture for the scope; the environment decides again afterwards.
struct ScopedPosture {
  explicit ScopedPosture(bool required) { governance::posture::set_override(required); }
  ~ScopedPosture() { governance::posture::clear_override(); }
  ScopedPosture(const ScopedPosture&) = delete;
  ScopedPosture& operator=(const ScopedPosture&) = delete;
};

}  // namespace verided::nodes::ai::test_support
