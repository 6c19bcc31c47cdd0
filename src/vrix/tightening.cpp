/*
 * Compares a child delegation with its parent and refuses whatever the child would widen.
 * check_tightening runs its helpers in a fixed order and returns the first refusal, so a child
 * that widens several things learns of one at a time. check_dimension_scope and is_tightened_by
 * are separate entry points that check_tightening does not call, so a caller that needs those
 * rules must call them too. No state is kept between calls.
 */
#include "vrix/tightening.hpp"

#include <unordered_set>

#include "core/text_forms.hpp"
#include "vrix/text_names.hpp"

namespace verided::vrix::delegation {

namespace {

VrixError widening(std::string text) { return errors::DelegationConstraintViolation{std::move(text)}; }

Result<void, VrixError> check_capabilities(const std::vector<Capability>& child, const DelegationRecord& parent) {
  // Order and duplicates in the parent's list do not matter. An empty child list passes, and the
  // refusal names the first offender in the child's order.
  const std::unordered_set<Capability> granted(parent.capabilities.begin(), parent.capabilities.end());
  for (Capability c : child) {
    if (!granted.contains(c)) {
      return unexpected(widening("capability " + std::string(text_name(c)) + " not in parent delegation " +
                                 parent.delegation_id.to_string()));
    }
  }
  return {};
}

Result<void, VrixError> check_flags(const ConstraintDimensions& child, const ConstraintDimensions& parent) {
  struct Flag {
    bool ConstraintDimensions::*member;
    std::string_view what;
  };
  // Row order decides which flag is reported: a child that adds both network and delegation is
  // refused for network. A further permission flag needs its own row here, or it goes unchecked.
  static constexpr Flag kFlags[] = {
      {&ConstraintDimensions::allow_network, "network"},
      {&ConstraintDimensions::allow_filesystem, "filesystem"},
      {&ConstraintDimensions::allow_code_execution, "code execution"},
      {&ConstraintDimensions::allow_delegation, "delegation"},
      {&ConstraintDimensions::allow_state_mutation, "state mutation"},
  };
  for (const auto& f : kFlags) {
    if (child.*f.member && !(parent.*f.member)) {
      return unexpected(widening("child allows " + std::string(f.what) + " but parent does not"));
    }
  }
  // The test runs the other way round from the flags above, because this is a duty and not a
  // permission: dropping it widens, while a child may add it freely.
  if (parent.reasoning_required && !child.reasoning_required) {
    return unexpected(widening("child disables reasoning_required but parent requires it"));
  }
  return {};
}

// Equal values pass. Zero has no special meaning here: a parent limit of 0 admits only a child
// limit of 0. A child max_tool_calls of 500 under a parent's 400 gives "child max_tool_calls (500)
// exceeds parent (400)".
Result<void, VrixError> check_limit(std::string_view name, std::uint64_t child, std::uint64_t parent) {
  if (child <= parent) return {};
  return unexpected(widening("child " + std::string(name) + " (" + std::to_string(child) + ") exceeds parent (" +
                             std::to_string(parent) + ")"));
}

Result<void, VrixError> check_limits(const ConstraintDimensions& cc, const ResourceLimits& cl,
                                     const DelegationRecord& parent) {
  const ResourceLimits& pl = parent.resource_limits;
  // All five checks run, in this order, while the list is built; the loop then returns the first
  // that failed. The context limit belongs to the constraints, the other four to the resource
  // limits.
  for (auto r : {check_limit("max_context_tokens", cc.max_context_tokens, parent.constraints.max_context_tokens),
                 check_limit("max_llm_calls", cl.max_llm_calls, pl.max_llm_calls),
                 check_limit("max_tool_calls", cl.max_tool_calls, pl.max_tool_calls),
                 check_limit("max_total_tokens", cl.max_total_tokens, pl.max_total_tokens),
                 check_limit("max_execution_secs", cl.max_execution_secs, pl.max_execution_secs)}) {
    if (!r) return r;
  }
  return {};
}

Result<void, VrixError> check_tools(const std::optional<std::vector<std::string>>& child,
                                    const std::optional<std::vector<std::string>>& parent) {
  // An absent list means every tool and an empty one means none. A parent without a list therefore
  // accepts any child, while a parent with an empty list accepts only a child whose list is empty
  // too.
  if (!parent) return {};
  if (!child) {
    return unexpected(widening("child allows all tools but parent restricts to " +
                               core::text_forms::string_list_debug(*parent)));
  }
  const std::unordered_set<std::string> allowed(parent->begin(), parent->end());
  for (const auto& tool : *child) {
    if (!allowed.contains(tool)) {
      return unexpected(
          widening("child allowed_tool " + core::text_forms::string_debug(tool) + " not in parent's allowed_tools"));
    }
  }
  return {};
}

// Callers pick the brackets: braces show the parent's set, square brackets the dimensions missing
// from it. Financial and Temporal in braces read "{Financial, Temporal}".
std::string dimension_names(const std::vector<DimensionName>& names, std::string_view open, std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += message_name(names[i]);
  }
  out += close;
  return out;
}

}  // namespace

Result<void, VrixError> check_tightening(const std::vector<Capability>& capabilities,
                                         const ConstraintDimensions& constraints, const ResourceLimits& limits,
                                         const DelegationScope& scope, const DelegationRecord& parent) {
  if (auto r = check_capabilities(capabilities, parent); !r) return r;
  if (auto r = check_flags(constraints, parent.constraints); !r) return r;
  if (auto r = check_limits(constraints, limits, parent); !r) return r;
  if (auto r = check_tools(constraints.allowed_tools, parent.constraints.allowed_tools); !r) return r;
  // Comes last, so a scope refusal means that the capabilities, flags, limits and tools have
  // already passed.
  if (!scope.is_subset_of(parent.scope)) return unexpected(widening("child scope is not a subset of parent scope"));
  return {};
}

Result<void, VrixError> check_dimension_scope(const std::optional<DimensionScope>& child,
                                              const std::optional<DimensionScope>& parent) {
  if (!parent) return {};
  // An absent child scope is refused whatever the parent's set holds, even if it lists every
  // dimension.
  if (!child) {
    return unexpected(widening("child dimension_scope is None (all dimensions) but parent restricts to " +
                               dimension_names({parent->begin(), parent->end()}, "{", "}") +
                               "; sub-delegation cannot widen dimension_scope"));
  }
  // Gathers all offenders instead of stopping at the first: a child with Financial and Temporal
  // under a parent with only Financial is refused with "[Temporal]".
  std::vector<DimensionName> missing;
  for (DimensionName d : *child) {
    if (!parent->contains(d)) missing.push_back(d);
  }
  if (missing.empty()) return {};
  return unexpected(widening("child dimension_scope contains dimensions not in parent: " +
                             dimension_names(missing, "[", "]") + "; sub-delegation cannot widen dimension_scope"));
}

// Take a parent with threshold 2 and signers A, B and C. A child with threshold 2 and signers A
// and B passes, threshold 1 fails, and threshold 3 with signers A and D fails because D is not the
// parent's.
bool is_tightened_by(const MultiSigPolicy& parent, const MultiSigPolicy& child) {
  if (child.threshold() < parent.threshold()) return false;
  const auto& allowed = parent.authorized_signers();
  // A parent that lists no signers accepts only a child that lists none.
  if (allowed.empty()) return child.authorized_signers().empty();
  for (const auto& key : child.authorized_signers()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

}  // namespace verided::vrix::delegation
