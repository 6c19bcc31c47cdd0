/*
 * Binds the engine's conversation history to Python: small free functions convert arguments and
 * results, and the `define` functions at the end attach them to Python names. Role text is parsed
 * in one place, `history_role`, both for the role class and for `add_turn`, which takes the role
 * as a string and not as an `OrchTurnRole`. Turn storage, token estimates and compaction stay in
 * the engine object held by the wrapper. An unknown role comes back as a value error through
 * `std::expected`.
 */
#include "bindings/python/orchestration/history.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/case_mapping.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace history_ops {
namespace {

constexpr const char kConfigDoc[] =
    "Configuration for conversation history.\n"
    "\n"
    "Args:\n"
    "    max_verbatim_turns: Max recent turns kept verbatim (default 50).\n"
    "    max_context_tokens: Max total token estimate (default 100000).\n"
    "    max_tool_result_chars: Max tool result length (default 10000).\n"
    "    summary_target_tokens: Target summary token count (default 2000).";
constexpr const char kRoleDoc[] =
    "The role of a participant in a conversation turn.\n"
    "\n"
    "Variants: \"system\", \"user\", \"assistant\", \"tool\".";
constexpr const char kHistoryDoc[] = "Bounded conversation history with sliding-window compaction.";

// The role after full lower-casing, or none.
std::optional<agents::TurnRole> history_role(std::string_view text) {
  // Only letter case is forgiven: "USER" and "User" both become "user" and match, while any other
  // spelling falls through to none.
  const std::string lowered = core::case_mapping::lower_case(text);
  // The roles are written out by hand, so a role added to the enum must be added here too before
  // Python can name it.
  for (const auto role : {agents::TurnRole::System, agents::TurnRole::User, agents::TurnRole::Assistant,
                          agents::TurnRole::Tool}) {
    if (agents::to_string(role) == lowered) return role;
  }
  return std::nullopt;
}

// The four limits fill `HistoryConfig` by position. They are all integers, so two of them swapped
// here would still compile; keep this order equal to the struct's member order.
PyOrchHistoryConfig make_config(CountArg<std::uint64_t> max_verbatim_turns, CountArg<std::uint64_t> max_context_tokens,
                                CountArg<std::uint64_t> max_tool_result_chars, CountArg<std::uint64_t> summary_target_tokens) {
  return {agents::HistoryConfig{max_verbatim_turns, max_context_tokens, max_tool_result_chars, summary_target_tokens}};
}
// Of the four limits, the turn and token limits have getters; the other two go to the engine with
// the config but are not read back here.
std::uint64_t config_turns(const PyOrchHistoryConfig& c) { return c.config.max_verbatim_turns; }
std::uint64_t config_tokens(const PyOrchHistoryConfig& c) { return c.config.max_context_tokens; }
std::string config_repr(const PyOrchHistoryConfig& c) {
  return fmt::format("OrchHistoryConfig(max_verbatim_turns={}, max_context_tokens={})", c.config.max_verbatim_turns,
                     c.config.max_context_tokens);
}

// The message quotes the text as the caller wrote it, not the lowered form. A role made from
// "USER" still reports its name as "user", because the enum is kept and not the text.
std::expected<PyOrchTurnRole, ErrorValue> make_role(std::string variant) {
  if (auto role = history_role(variant)) return PyOrchTurnRole{*role};
  return std::unexpected(value_error(fmt::format("unknown turn role: '{}'", variant)));
}
std::string role_name(const PyOrchTurnRole& r) { return std::string(agents::to_string(r.role)); }
std::string role_repr(const PyOrchTurnRole& r) { return fmt::format("OrchTurnRole('{}')", agents::to_string(r.role)); }

// Without a config the engine's own `HistoryConfig{}` applies, not the defaults written in the
// Python constructor of `OrchHistoryConfig`. The two sets live in different places, so changing
// one does not change the other.
PyOrchConversationHistory make_history(std::optional<PyOrchHistoryConfig> config) {
  return {agents::ConversationHistory(config ? config->config : agents::HistoryConfig{})};
}
// The role is parsed before the content is moved into the history, so a refused role leaves the
// history as it was.
std::expected<void, ErrorValue> add_turn(PyOrchConversationHistory& self, std::string role, std::string content) {
  const auto parsed = history_role(role);
  if (!parsed) return std::unexpected(value_error(fmt::format("unknown role: '{}'", role)));
  self.history.add_turn(*parsed, std::move(content));
  return {};
}
std::uint64_t total_tokens(const PyOrchConversationHistory& self) { return self.history.total_token_estimate(); }
bool needs_compaction(const PyOrchConversationHistory& self) { return self.history.needs_compaction(); }
// `add_turn` above makes no call to this or to `needs_compaction`; Python can ask the one and then
// run the other.
void compact(PyOrchConversationHistory& self) { self.history.compact(); }
std::uint64_t history_len(const PyOrchConversationHistory& self) { return self.history.len(); }
std::string history_repr(const PyOrchConversationHistory& self) {
  return fmt::format("OrchConversationHistory(turns={}, tokens={})", self.history.len(),
                     self.history.total_token_estimate());
}

}  // namespace
}  // namespace history_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// The defaults stand in three places that must agree: the `arg` values, which take effect, and the
// signature text and `kConfigDoc`, which only describe them. Raising 50 to 60 in one alone would
// make `help()` and behaviour differ.
ClassDef<orchestration::PyOrchHistoryConfig> PyClass<orchestration::PyOrchHistoryConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::history_ops;
  return ClassDef<PyOrchHistoryConfig>("OrchHistoryConfig", kConfigDoc)
      .constructor<&make_config>({arg("max_verbatim_turns", 50), arg("max_context_tokens", 100000),
                                  arg("max_tool_result_chars", 10000), arg("summary_target_tokens", 2000)})
      .text_signature(
          "OrchHistoryConfig(max_verbatim_turns=50, max_context_tokens=100000, max_tool_result_chars=10000, "
          "summary_target_tokens=2000)")
      .getter<&config_turns>("max_verbatim_turns")
      .getter<&config_tokens>("max_context_tokens")
      .repr<&config_repr>();
}

// `role_name` serves both `name` and `str()`, so `str(role)` gives "user" where `repr(role)` gives
// "OrchTurnRole('user')".
ClassDef<orchestration::PyOrchTurnRole> PyClass<orchestration::PyOrchTurnRole>::define() {
  using namespace orchestration;
  using namespace orchestration::history_ops;
  return ClassDef<PyOrchTurnRole>("OrchTurnRole", kRoleDoc)
      .constructor<&make_role>({"variant"})
      .text_signature("OrchTurnRole(variant)")
      .getter<&role_name>("name")
      .str<&role_name>()
      .repr<&role_repr>();
}

// An omitted `config` reaches `make_history` as an empty optional. `add_turn` and `compact` take
// the object by mutable reference; the other methods and the repr only read it.
ClassDef<orchestration::PyOrchConversationHistory> PyClass<orchestration::PyOrchConversationHistory>::define() {
  using namespace orchestration;
  using namespace orchestration::history_ops;
  return ClassDef<PyOrchConversationHistory>("OrchConversationHistory", kHistoryDoc)
      .constructor<&make_history>({arg("config", none)})
      .text_signature("OrchConversationHistory(config=None)")
      .method<&add_turn>("add_turn", "Add a turn to the history.", {"role", "content"})
      .method<&total_tokens>("total_token_estimate", "Total approximate token count.")
      .method<&needs_compaction>("needs_compaction", "Whether compaction is needed.")
      .method<&compact>("compact", "Deterministic compaction (no LLM needed).")
      .method<&history_len>("len", "Number of verbatim turns.")
      .repr<&history_repr>();
}

}  // namespace verided::py
