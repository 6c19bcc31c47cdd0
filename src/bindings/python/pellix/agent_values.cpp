/*
 * Turns texts from Python into small fixed-vocabulary values and back, and registers the Python
 * classes that wrap them. Text enters through a constructor function, which looks it up in a name
 * list and returns either the value or a value error quoting the refused text. Most of the values
 * keep only a table position, so their getters, str and repr read the name back from the same
 * constant table. Provider facts such as base URLs and environment variables are asked of the llm
 * layer on each call. The `define` functions at the end bind these free functions to their Python
 * names.
 */
#include "bindings/python/pellix/agent_values.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/setting_words.hpp"
#include "core/utf8.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "pellix/llm/routing.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace agent_values_ops {
namespace {

// The code of `text` among `names`, by whole-text equality.
template <std::size_t N>
std::optional<std::uint8_t> values_code_of(const std::array<std::string_view, N>& names, std::string_view text) {
  // The matching position is itself the code, so the order of a name table fixes the numbers held
  // in the values. The match is exact: "user" gives 1 in kRoleNames, while "User" gives nothing.
  // The longest table searched this way, kFinishNames, has 9 entries, so the cast to eight bits
  // loses nothing.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<std::uint8_t>(i);
  // Empty text ends here as well, because none of the tables holds an empty name; the caller turns
  // this into its own value error.
  return std::nullopt;
}

// provider_value indexes this by the numeric value of LlmProvider, so the entries must stand in
// the enum's order and cover all its members. It holds canonical names only: short forms such as
// "hf" belong in kProviderWords.
constexpr std::array<std::string_view, 10> kProviderNames{"openai",      "anthropic",  "google", "mistral",
                                                          "cohere",      "ollama",     "huggingface",
                                                          "perplexity",  "docker",     "deepseek"};
// The position is the code kept in PyMessageRole, from 0 for "system" to 3 for "tool". Inserting
// or moving a name shifts the codes after it; making and reading back stay in step because both go
// through this one table.
constexpr std::array<std::string_view, 4> kRoleNames{"system", "user", "assistant", "tool"};
// Codes run from 0 for "continue" to 8 for "partial". The word "unknown" is an ordinary member
// with code 7, so make_finish accepts it while refusing texts that are not listed.
constexpr std::array<std::string_view, 9> kFinishNames{"continue",       "stop",           "tool_call",
                                                     "max_iterations", "content_filter", "refusal",
                                                     "error",          "unknown",        "partial"};
constexpr std::array<std::string_view, 2> kMemoryNames{"none", "session"};
constexpr std::array<std::string_view, 3> kStepNames{"continue", "done", "escalate"};
// Here "autonomous" is a canonical name with code 0. In make_posture the same word is a short form
// for "continuous_insight", so the two vocabularies must not be merged.
constexpr std::array<std::string_view, 2> kModeNames{"autonomous", "single_shot"};
// Stands in order of rising level, the level being the position plus one. posture_is_at_most
// compares those numbers, so reordering the names would change its answers.
constexpr std::array<std::string_view, 5> kPostureNames{"pseudo_agent", "supervised", "shared_planning",
                                                        "continuous_insight", "delegated"};

// ---- LlmProvider.

// The provider names read, the short forms after the names they stand for.
constexpr std::string_view kProviderWords[] = {"openai",      "anthropic", "google",     "gemini", "mistral",
                                               "cohere",      "ollama",    "huggingface", "hf",    "perplexity",
                                               "pplx",        "docker",    "deepseek"};
// Runs parallel to kProviderWords: the entry at a word's position is the provider the word means.
// "google" is word 2 and "gemini" word 3, so entries 2 and 3 are both Google. A new word needs its
// entry at the same position here, or the words after it would read as the wrong provider.
constexpr std::array<llm::LlmProvider, 13> kProviderOfWord = {
    llm::LlmProvider::OpenAI,      llm::LlmProvider::Anthropic,   llm::LlmProvider::Google, llm::LlmProvider::Google,
    llm::LlmProvider::Mistral,     llm::LlmProvider::Cohere,      llm::LlmProvider::Ollama,
    llm::LlmProvider::HuggingFace, llm::LlmProvider::HuggingFace, llm::LlmProvider::Perplexity,
    llm::LlmProvider::Perplexity,  llm::LlmProvider::Docker,      llm::LlmProvider::DeepSeek};

// A provider name as people write it (case, white space around it, look-alike letters) reads
// as the provider it passes for; any other text is refused with the known names listed.
std::expected<PyLlmProvider, ErrorValue> make_provider(std::string_view provider) {
  // The position found picks the provider, and the word that was written is not kept. "hf" is
  // found at 8, becomes HuggingFace, and reads back through provider_value as "huggingface".
  if (auto at = core::setting_words::find(provider, kProviderWords)) return PyLlmProvider{kProviderOfWord[*at]};
  return std::unexpected(value_error("unknown provider: " + core::utf8::lower_case(provider) +
                                     "; the known providers are " + core::setting_words::known_list(kProviderWords)));
}

// Leaves the matching of model names to the llm layer. A miss becomes a value error worded by
// AgentError, and a hit gives the same kind of value as make_provider, so Python callers cannot
// tell which way a provider was made.
std::expected<PyLlmProvider, ErrorValue> provider_from_model(std::string model) {
  auto detected = llm::provider_from_model(model);
  if (!detected) return std::unexpected(value_error(llm::AgentError::provider_detection(model).to_string()));
  return PyLlmProvider{*detected};
}

// The canonical name, which repr and text equality also use. The index has no bounds check, so an
// enum member without an entry in kProviderNames would read past the table.
std::string provider_value(const PyLlmProvider& p) {
  return std::string(kProviderNames[static_cast<std::size_t>(p.provider)]);
}
// Takes its wording from the llm layer rather than from kProviderNames, so it may differ from
// provider_value; compare against the value, not against this.
std::string provider_display(const PyLlmProvider& p) { return std::string(llm::to_string(p.provider)); }
std::vector<std::string> provider_env_vars(const PyLlmProvider& p) {
  // The range is copied into owning strings, so the result does not depend on how the llm layer
  // stores the names.
  auto vars = llm::api_key_env_vars(p.provider);
  return {vars.begin(), vars.end()};
}
std::string provider_base_url(const PyLlmProvider& p) { return std::string(llm::default_base_url(p.provider)); }
// Wraps each name directly, without the check in make_capability, because the llm layer's own list
// is taken as the vocabulary. Each call builds a new list and keeps that layer's order.
std::vector<PyProviderCapability> provider_capabilities(const PyLlmProvider& p) {
  std::vector<PyProviderCapability> out;
  for (std::string_view capability : llm::capabilities(p.provider)) out.push_back({std::string(capability)});
  return out;
}
// A word that is no capability at all gives false here, whereas the ProviderCapability constructor
// refuses it with an error. The comparison is exact, so a different case also gives false.
bool provider_has_capability(const PyLlmProvider& p, std::string_view capability) {
  for (std::string_view known : llm::capabilities(p.provider))
    if (known == capability) return true;
  return false;
}
std::string provider_repr(const PyLlmProvider& p) { return "LlmProvider('" + provider_value(p) + "')"; }

// ---- The plain vocabularies.

std::expected<PyMessageRole, ErrorValue> make_role(std::string_view role) {
  // "assistant" is found at 2, so the value holds code 2 and role_value later returns entry 2 of
  // the same table.
  auto code = values_code_of(kRoleNames, role);
  if (!code)
    return std::unexpected(value_error("unknown role: " + std::string(role) + "; expected system/user/assistant/tool"));
  return PyMessageRole{*code};
}
// Indexes without a bounds check and so relies on the code having come from make_role. The
// read-back functions for finish reasons, memory kinds, steps and modes rest on the same rule with
// their own make functions.
std::string role_value(const PyMessageRole& r) { return std::string(kRoleNames[r.code]); }
std::string role_repr(const PyMessageRole& r) { return "MessageRole('" + role_value(r) + "')"; }

std::expected<PyFinishReason, ErrorValue> make_finish(std::string_view reason) {
  auto code = values_code_of(kFinishNames, reason);
  // This message does not spell out the accepted names, so a new finish reason needs no change
  // here, unlike the other coded vocabularies, whose messages list theirs by hand.
  if (!code) return std::unexpected(value_error("unknown finish reason: " + std::string(reason)));
  return PyFinishReason{*code};
}
std::string finish_value(const PyFinishReason& f) { return std::string(kFinishNames[f.code]); }
std::string finish_repr(const PyFinishReason& f) { return "FinishReason('" + finish_value(f) + "')"; }

std::expected<PyMemoryConfigKind, ErrorValue> make_memory_kind(std::string_view kind) {
  auto code = values_code_of(kMemoryNames, kind);
  if (!code) return std::unexpected(value_error("unknown memory config: " + std::string(kind) + "; expected none/session"));
  return PyMemoryConfigKind{*code};
}
std::string memory_value(const PyMemoryConfigKind& m) { return std::string(kMemoryNames[m.code]); }
std::string memory_repr(const PyMemoryConfigKind& m) { return "MemoryConfigKind('" + memory_value(m) + "')"; }

std::expected<PyAgentNextStep, ErrorValue> make_step(std::string_view step) {
  auto code = values_code_of(kStepNames, step);
  // The names in this message are written out separately from kStepNames, so adding a step means
  // changing both.
  if (!code)
    return std::unexpected(value_error("unknown step: " + std::string(step) + "; expected continue/done/escalate"));
  return PyAgentNextStep{*code};
}
std::string step_value(const PyAgentNextStep& s) { return std::string(kStepNames[s.code]); }
std::string step_repr(const PyAgentNextStep& s) { return "AgentNextStep('" + step_value(s) + "')"; }

std::expected<PyExecutionMode, ErrorValue> make_mode(std::string_view mode) {
  auto code = values_code_of(kModeNames, mode);
  if (!code)
    return std::unexpected(value_error("unknown mode: " + std::string(mode) + "; expected autonomous/single_shot"));
  return PyExecutionMode{*code};
}
std::string mode_value(const PyExecutionMode& m) { return std::string(kModeNames[m.code]); }
std::string mode_repr(const PyExecutionMode& m) { return "ExecutionMode('" + mode_value(m) + "')"; }

std::expected<PyProviderCapability, ErrorValue> make_capability(std::string capability) {
  // The value keeps the text itself rather than a position, so reading it back needs no table. The
  // text is moved only in the branch that returns at once, which leaves it whole for the error
  // message after the loop.
  for (std::string_view known : llm::kProviderCapabilities)
    if (known == capability) return PyProviderCapability{std::move(capability)};
  return std::unexpected(value_error("unknown capability: " + capability));
}
std::string capability_value(const PyProviderCapability& c) { return c.capability; }
std::string capability_repr(const PyProviderCapability& c) { return "ProviderCapability('" + c.capability + "')"; }

// ---- AgentPosture.

std::expected<PyAgentPosture, ErrorValue> make_posture(std::string_view posture) {
  // `name` is a view into this string, so it must stay alive and unchanged until the lookup is
  // done. It also supplies the text shown in the error, which is therefore the lower-cased input
  // before any short form is replaced.
  const std::string lowered = core::utf8::lower_case(posture);
  std::string_view name = lowered;
  // Short forms become canonical names before the lookup, since the table holds only the latter.
  // None of the replacements equals a word tested in these steps, so at most one of them applies,
  // whatever their order.
  if (name == "pseudo") name = "pseudo_agent";
  if (name == "tool") name = "supervised";
  if (name == "autonomous") name = "continuous_insight";
  if (name == "delegating") name = "delegated";
  auto code = values_code_of(kPostureNames, name);
  if (!code) {
    return std::unexpected(value_error("unknown posture: '" + lowered +
                                       "'. Expected: pseudo_agent, supervised, shared_planning, continuous_insight, "
                                       "delegated"));
  }
  // Adding one turns the position into a level. "Tool" is lower-cased to "tool", replaced by
  // "supervised", found at 1 and stored as level 2.
  return PyAgentPosture{static_cast<std::uint8_t>(*code + 1)};
}
// Takes off the one that make_posture added. The level must be 1 to 5: a 0 would index outside the
// table.
std::string posture_value(const PyAgentPosture& p) { return std::string(kPostureNames[p.level - 1]); }
std::uint64_t posture_level(const PyAgentPosture& p) { return p.level; }
// Inclusive and one-directional: "supervised" (2) is at most "delegated" (5) and at most itself,
// but "delegated" is not at most "supervised".
bool posture_is_at_most(const PyAgentPosture& self, const PyAgentPosture& other) { return self.level <= other.level; }
bool posture_equal(const PyAgentPosture& a, const PyAgentPosture& b) { return a.level == b.level; }
// Rests on the level alone, as posture_equal does. Python dicts and sets need equal objects to
// have equal hashes, so the two functions must change together.
std::int64_t posture_hash(const PyAgentPosture& p) { return p.level; }
std::string posture_repr(const PyAgentPosture& p) { return "AgentPosture('" + posture_value(p) + "')"; }

constexpr const char kProviderDoc[] =
    "Supported LLM providers.\n"
    "\n"
    "Values: ``\"openai\"``, ``\"anthropic\"``, ``\"google\"``, ``\"mistral\"``, ``\"cohere\"``,\n"
    "``\"ollama\"``, ``\"huggingface\"``, ``\"perplexity\"``, ``\"docker\"``.";
constexpr const char kRoleDoc[] =
    "The role of a message author in a conversation.\n"
    "\n"
    "Values: ``\"system\"``, ``\"user\"``, ``\"assistant\"``, ``\"tool\"``.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the role string is not recognized.";
constexpr const char kFinishDoc[] =
    "Why the LLM stopped generating.\n"
    "\n"
    "Values: ``\"continue\"``, ``\"stop\"``, ``\"tool_call\"``, ``\"max_iterations\"`` (cut by the length\n"
    "limit), ``\"content_filter\"`` (withheld by the provider's filter), ``\"refusal\"`` (the model\n"
    "declined), ``\"error\"`` (the provider reports the generation failed), ``\"unknown\"`` (an\n"
    "ending word the reader does not know), ``\"partial\"`` (a fan-out's answer made from fewer\n"
    "members than it asked, when it was told to go on past failed ones). A run never returns\n"
    "``content_filter``, ``refusal``, ``error`` or ``unknown`` as an answer.";
constexpr const char kMemoryDoc[] =
    "Memory configuration for an agent.\n"
    "\n"
    "Values: ``\"none\"`` (no persistent memory), ``\"session\"`` (in-memory, session-scoped).";
constexpr const char kStepDoc[] =
    "What the agent should do next after the decide phase.\n"
    "\n"
    "Values: ``\"continue\"``, ``\"done\"``, ``\"escalate\"``.";
constexpr const char kModeDoc[] =
    "The execution mode for an agent.\n"
    "\n"
    "Values: ``\"autonomous\"`` (full TAOD loop), ``\"single_shot\"`` (one LLM call).";
constexpr const char kCapabilityDoc[] =
    "A capability that an LLM provider may support.\n"
    "\n"
    "Values: ``\"chat\"``, ``\"streaming\"``, ``\"tool_calling\"``, ``\"json_mode\"``, ``\"vision\"``,\n"
    "``\"audio\"``, ``\"embeddings\"``, ``\"reasoning\"``, ``\"byok\"``.";
// The accepted texts are what the constructor maps: "supervised" and "tool" are level 2.
constexpr const char kPostureDoc[] =
    "Five-level agent autonomy posture (SPEC-07 §9.4 frozen discriminants).\n"
    "\n"
    "Values: ``\"pseudo\"`` (L1), ``\"tool\"`` (L2), ``\"supervised\"`` (L3), ``\"autonomous\"`` (L4),\n"
    "``\"delegating\"`` (L5).\n"
    "\n"
    "Accepted texts, case-insensitive: ``\"pseudo_agent\"`` or ``\"pseudo\"`` (level 1),\n"
    "``\"supervised\"`` or ``\"tool\"`` (level 2), ``\"shared_planning\"`` (level 3),\n"
    "``\"continuous_insight\"`` or ``\"autonomous\"`` (level 4), ``\"delegated\"`` or\n"
    "``\"delegating\"`` (level 5).";

constexpr const char kFromModelDoc[] =
    "Detect the provider from a model name.\n"
    "\n"
    "Args:\n"
    "    model: The model name (e.g., \"gpt-4o\", \"claude-3-opus\").\n"
    "\n"
    "Returns:\n"
    "    LlmProvider: The detected provider.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the model name does not match any known provider.";
constexpr const char kHasCapabilityDoc[] =
    "Check whether this provider supports a given capability.\n"
    "\n"
    "Args:\n"
    "    capability: A capability string (e.g., \"chat\", \"tool_calling\", \"vision\").";

}  // namespace
}  // namespace agent_values_ops

}  // namespace verided::py::pellix

namespace verided::py {

// str gives the display name, while equality goes by provider_value. LlmProvider("gemini")
// therefore compares as "google", the canonical text, and not by the word it was made from.
ClassDef<pellix::PyLlmProvider> PyClass<pellix::PyLlmProvider>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyLlmProvider>("LlmProvider", kProviderDoc)
      .constructor<&make_provider>({"provider"})
      .static_method<&provider_from_model>("from_model", kFromModelDoc, {"model"})
      .method<&provider_has_capability>("has_capability", kHasCapabilityDoc, {"capability"})
      .getter<&provider_value>("value", "The provider name as a string.")
      .getter<&provider_display>("display_name", "The display name of the provider.")
      .getter<&provider_env_vars>("api_key_env_vars", "The environment variable names for this provider's API key.")
      .getter<&provider_base_url>("base_url", "The base API URL for this provider.")
      .getter<&provider_capabilities>("capabilities", "The capabilities supported by this provider.")
      .str<&provider_display>()
      .repr<&provider_repr>()
      .text_equality<&provider_value>();
}

// The value, str, repr and equality all rest on role_value, so a name changed in kRoleNames shows
// in each of them. kRoleDoc and the error in make_role spell the names out and need the same
// change.
ClassDef<pellix::PyMessageRole> PyClass<pellix::PyMessageRole>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyMessageRole>("MessageRole", kRoleDoc)
      .constructor<&make_role>({"role"})
      .getter<&role_value>("value", "The role as a string.")
      .str<&role_value>()
      .repr<&role_repr>()
      .text_equality<&role_value>();
}

ClassDef<pellix::PyFinishReason> PyClass<pellix::PyFinishReason>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyFinishReason>("FinishReason", kFinishDoc)
      .constructor<&make_finish>({"reason"})
      .getter<&finish_value>("value", "The reason as a string.")
      .str<&finish_value>()
      .repr<&finish_repr>()
      .text_equality<&finish_value>();
}

ClassDef<pellix::PyMemoryConfigKind> PyClass<pellix::PyMemoryConfigKind>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyMemoryConfigKind>("MemoryConfigKind", kMemoryDoc)
      .constructor<&make_memory_kind>({"kind"})
      .getter<&memory_value>("value", "The config kind as a string.")
      .repr<&memory_repr>();
}

ClassDef<pellix::PyAgentNextStep> PyClass<pellix::PyAgentNextStep>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyAgentNextStep>("AgentNextStep", kStepDoc)
      .constructor<&make_step>({"step"})
      .getter<&step_value>("value")
      .str<&step_value>()
      .repr<&step_repr>()
      .text_equality<&step_value>();
}

ClassDef<pellix::PyExecutionMode> PyClass<pellix::PyExecutionMode>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyExecutionMode>("ExecutionMode", kModeDoc)
      .constructor<&make_mode>({"mode"})
      .getter<&mode_value>("value", "The mode as a string.")
      .str<&mode_value>()
      .repr<&mode_repr>()
      .text_equality<&mode_value>();
}

// Equality goes by the stored text, so an object from LlmProvider's `capabilities` compares equal
// to one constructed here from the same word.
ClassDef<pellix::PyProviderCapability> PyClass<pellix::PyProviderCapability>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyProviderCapability>("ProviderCapability", kCapabilityDoc)
      .constructor<&make_capability>({"capability"})
      .getter<&capability_value>("value", "The capability as a string.")
      .str<&capability_value>()
      .repr<&capability_repr>()
      .text_equality<&capability_value>();
}

// Postures are compared through posture_equal rather than by text. Python makes a type that
// defines equality without a hash unhashable, so both are registered here, and postures can serve
// as dict keys and set members.
ClassDef<pellix::PyAgentPosture> PyClass<pellix::PyAgentPosture>::define() {
  using namespace pellix::agent_values_ops;  // NOLINT: scoped to this definition
  return ClassDef<pellix::PyAgentPosture>("AgentPosture", kPostureDoc)
      .constructor<&make_posture>({"posture"})
      .method<&posture_is_at_most>("is_at_most", "Whether this posture is at most as autonomous as `other`.",
                                   {"other"})
      .getter<&posture_value>("value", "The posture name as a canonical snake_case string.")
      .getter<&posture_level>("level", "The numeric level (1..=5).")
      .str<&posture_value>()
      .repr<&posture_repr>()
      .equality<&posture_equal>()
      .hash<&posture_hash>();
}

}  // namespace verided::py
