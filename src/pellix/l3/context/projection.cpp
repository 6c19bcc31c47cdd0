/*
 * Builds key projections from pattern lists and words the errors that projections and scopes
 * report. Creation compiles both lists and keeps the texts beside the compiled sets, because
 * permission checks use the sets while the subset test also compares texts. Failures are returned
 * as ScopeError values, whose message is put together only on request.
 */
#include "pellix/l3/context/projection.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace verided::pellix::l3 {

namespace {

// Indexed by the enum's numeric value, so the order must follow ClassificationLevel.
constexpr std::array<std::string_view, 5> kLevelNames = {"Public", "Restricted", "Confidential", "Secret",
                                                         "TopSecret"};

Result<GlobSet, ScopeError> compile_set(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  globs.reserve(patterns.size());
  for (const std::string& p : patterns) {
    auto g = Glob::compile(p);
    if (!g) {
      ScopeError e;
      e.kind = ScopeError::Kind::InvalidPattern;
      e.key = p;
      // The parser's reason is kept apart from the pattern; message() prints just the pattern.
      e.source = g.error();
      return unexpected(std::move(e));
    }
    globs.push_back(std::move(*g));
  }
  return GlobSet(std::move(globs));
}

}  // namespace

std::string_view classification_name(ClassificationLevel level) {
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::string ScopeError::message() const {
  switch (kind) {
    case Kind::ProjectionNotSubset: return "projection not subset of parent";
    case Kind::WriteProjectionViolation: return "write projection denied key: " + key;
    case Kind::InvalidPattern: return "invalid glob pattern: " + key;
    case Kind::ClearanceExceedsParent:
      // Here `a` is the parent's level and `b` the requested one, hence the reversed order
      // compared with the other classification messages.
      return fmt::format("clearance {} exceeds parent clearance {}", classification_name(b), classification_name(a));
    case Kind::ClassificationExceedsClearance:
      return fmt::format("classification {} exceeds scope clearance {} for key: {}", classification_name(a),
                         classification_name(b), key);
    case Kind::NotAChild:
      return fmt::format("scope is not a child: expected parent {}, got {}", expected.to_string(),
                         actual ? "Some(" + actual->to_string() + ")" : std::string("None"));
    case Kind::DefaultClassificationExceedsClearance:
      return fmt::format("default classification {} exceeds effective clearance {}", classification_name(a),
                         classification_name(b));
  }
  return {};
}

Result<ScopeProjection, ScopeError> ScopeProjection::create(std::vector<std::string> allow,
                                                            std::vector<std::string> deny) {
  auto allow_set = compile_set(allow);
  if (!allow_set) return unexpected(allow_set.error());
  auto deny_set = compile_set(deny);
  if (!deny_set) return unexpected(deny_set.error());
  ScopeProjection p;
  // The texts are moved only now, since compile_set had to read them first.
  p.allow_patterns_ = std::move(allow);
  p.deny_patterns_ = std::move(deny);
  p.allow_ = std::move(*allow_set);
  p.deny_ = std::move(*deny_set);
  return p;
}

// The dereference relies on "**" always parsing. The spelling matters too: is_subset_of looks for
// this exact text, and "*" would not be recognised there.
ScopeProjection ScopeProjection::unrestricted() { return *create({"**"}); }

bool ScopeProjection::is_subset_of(const ScopeProjection& parent) const {
  const auto& theirs = parent.allow_patterns_;
  if (std::find(theirs.begin(), theirs.end(), "**") != theirs.end()) return true;
  for (const std::string& mine : allow_patterns_) {
    // Has to precede the match below, because a parent allowing "*" would match the text "**" as a
    // key.
    if (mine == "**") return false;
    if (std::find(theirs.begin(), theirs.end(), mine) != theirs.end()) continue;
    // With parent "agent.*", the pattern "agent.plan.*" passes because '*' covers "plan.*", while
    // "*.plan" does not.
    if (parent.allow_.matches(mine)) continue;
    return false;
  }
  return true;
}

}  // namespace verided::pellix::l3
