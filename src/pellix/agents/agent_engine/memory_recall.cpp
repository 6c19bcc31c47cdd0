/*
 * Asks an agent's recall hook for items matching the run's input and renders the admitted ones as
 * a single bracketed line of text. The recall step has three outcomes: no block, a block, or a
 * configuration error that carries the hook's failure text behind a fixed prefix. Failure texts
 * are built in two layers, with the hook error delegating to the memory operation error when it
 * holds one.
 */
#include "pellix/agents/agent_engine/memory_recall.hpp"

#include <algorithm>

#include "pellix/agents/agent_engine/agent.hpp"

namespace verided::pellix::agents {

namespace {

constexpr std::string_view kRefusalPrefix = "memory recall refused; holding the run (\u00a7C02 required-by-default): ";

// Merges several lambdas into one callable, so std::visit picks the lambda by the alternative's
// type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Only BackendFailed, CommitAckUnavailable and LifetimeUndetermined append the detail; for the
// other kinds it is ignored even when set.
std::string MemoryOperationError::to_string() const {
  switch (kind) {
    case Kind::Store: return std::string(memory::message(store_kind));
    case Kind::BackendFailed: return "memory backend operation failed: " + detail;
    case Kind::CommitAckUnavailable: return "memory commit acknowledgement unavailable: " + detail;
    case Kind::NotBound: return "memory operation does not bind this action/resource/revision";
    case Kind::NoVisibleRecord: return "no currently visible memory record";
    case Kind::RevisionNotVisible: return "memory source no longer has the required visible revision";
    case Kind::DurabilityUnavailable: return "requested memory durability is unavailable on this backend";
    case Kind::LifetimeUndetermined: return "memory backing lifetime is undetermined: " + detail;
  }
  // Reached only when the kind holds a value outside the enumeration; the text is the one for
  // NoVisibleRecord, the default kind.
  return "no currently visible memory record";
}

std::string RecallHookError::to_string() const {
  return std::visit(
      Overloaded{
          [](const PolicyMissing&) { return std::string("memory recall requires a configured memory policy"); },
          [](const memory::FineRankError& e) { return e.to_string(); },
          [](const SelectionNotDiscover&) {
            return std::string("memory selection admission must bind the Discover action");
          },
          [](const MaterializationNotMaterialize&) {
            return std::string("memory materialization admission must bind the Materialize action");
          },
          [](const ScopeMismatch&) {
            return std::string("memory selection and materialization requests name different scopes");
          },
          [](const memory::MemoryHostErrorKind& e) { return std::string(memory::message(e)); },
          [](const MemoryOperationError& e) { return e.to_string(); },
      },
      kind);
}

std::optional<std::string> render_recall(const RecallOutcome& outcome) {
  if (!outcome) return std::nullopt;
  // A hook that claims more than it returned admits only what is there.
  const std::size_t admitted = std::min(outcome->admitted, outcome->items.size());
  // Covers both an empty item list and a zero count, so an empty "[Recalled memory: ]" is never
  // produced.
  if (admitted == 0) return std::nullopt;
  std::string block = "[Recalled memory: ";
  for (std::size_t i = 0; i < admitted; ++i) {
    if (i > 0) block += ", ";
    block += outcome->items[i].first + "/" + outcome->items[i].second;
  }
  block += "]";
  return block;
}

async::Task<Result<std::optional<std::string>, llm::AgentError>> recall_memory_block(const Agent& agent,
                                                                                     std::string input) {
  const auto& hook = agent.recall_hook();
  if (!hook) co_return std::nullopt;
  auto recalling = hook->recall(agent, std::move(input));
  auto outcome = co_await std::move(recalling);
  if (!outcome) {
    // Tested before the error return, since a missing policy gives the same answer as having no
    // hook.
    if (outcome.error().policy_missing()) co_return std::nullopt;
    co_return unexpected(llm::AgentError::configuration(std::string(kRefusalPrefix) + outcome.error().to_string()));
  }
  co_return render_recall(*outcome);
}

}  // namespace verided::pellix::agents
