/*
 * Gives Python the trust vocabulary: levels, capabilities, postures and the combined TrustPosture
 * of an agent. Levels, capabilities and VrixPosture values are wrapped enumerators made by static
 * constructors, and the rules linking them are asked of the vrix layer, not restated here. A
 * TrustPosture takes its whole record from one level when it is made, and its getters and
 * has_capability read that record. The names in text form serve both directions, for printing and
 * for matching, so they have to agree across the helpers. python_name, parse_capability and
 * capability_objects sit outside the unnamed namespaces for use by other bindings.
 */
#include "bindings/python/pellix/trust_vocabulary.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/siphash.hpp"
#include "core/text_forms.hpp"
#include "vrix/text_names.hpp"

namespace verided::py::pellix {

namespace vrix = ::verided::vrix;
namespace tf = ::verided::core::text_forms;

namespace {

// Indexed by the numeric value of TrustLevel, so the order must follow the enumerators: value 3
// picks "autonomous". The names also match the static constructors, so repr shows the call that
// makes the level.
constexpr std::array<std::string_view, 5> kTrustVocabLevelNames{"untrusted", "restricted", "supervised", "autonomous",
                                                                "full"};

// Text for the error message only; matching goes through vrix::text_name. A new capability has to
// be added here by hand, as well as to kHasCapabilityDoc and to the static constructors of
// Capability.
constexpr const char kTrustVocabValidCapabilities[] =
    "llm_call, tool_call, external_api_call, file_read, file_write, database_read, database_write, delegation, "
    "code_execution, trust_management";

// Finds a capability by comparing the text with the name of each one in turn. The match is exact,
// so "file_read" is found and "File_Read" is not.
std::optional<vrix::Capability> trust_vocab_match(std::string_view text) {
  for (std::size_t i = 0; i < vrix::kCapabilityCount; ++i) {
    // The cast relies on the enumerators running from 0 to kCapabilityCount - 1 without gaps.
    const auto capability = static_cast<vrix::Capability>(i);
    if (vrix::text_name(capability) == text) return capability;
  }
  return std::nullopt;
}

}  // namespace

// The index is not range-checked, so `level` must be one of the five enumerators. The returned
// view points at a string literal and stays valid for the life of the program.
std::string_view python_name(vrix::TrustLevel level) { return kTrustVocabLevelNames[static_cast<std::size_t>(level)]; }

// The strict counterpart of tp_has_capability: an unknown name is a value error that quotes the
// text and lists the valid names, where the posture check just answers false.
std::expected<vrix::Capability, ErrorValue> parse_capability(std::string_view text) {
  if (auto found = trust_vocab_match(text)) return *found;
  return std::unexpected(value_error(
      fmt::format("unknown capability: {}. Valid values: {}", tf::string_debug(text), kTrustVocabValidCapabilities)));
}

// Wraps each entry in order; repeated entries are kept and an empty list stays empty.
std::vector<PyCapability> capability_objects(const std::vector<vrix::Capability>& list) {
  std::vector<PyCapability> out;
  out.reserve(list.size());
  for (vrix::Capability capability : list) out.push_back(PyCapability{capability});
  return out;
}

namespace trust_vocab_ops {
namespace {

// ---- TrustLevel

constexpr const char kTrustLevelDoc[] =
    "Trust level assigned to an agent, representing its degree of autonomy.\n"
    "\n"
    "Levels range from Untrusted (0) to Full (4). Create them with the static\n"
    "constructors::\n"
    "\n"
    "    level = TrustLevel.autonomous()\n"
    "    assert level.as_u8() == 3\n"
    "    assert repr(level) == \"TrustLevel.autonomous\"";

// The level is a template argument, so each static constructor is its own instantiation without
// parameters. Python code has no constructor from a number and can obtain only the levels bound in
// define().
template <vrix::TrustLevel L>
PyTrustLevel make_level() {
  return PyTrustLevel{L};
}

// Returns the enumerator's own value, the same number that python_name uses as an index.
// Reordering the enumerators would change both.
std::uint64_t level_as_u8(const PyTrustLevel& self) { return static_cast<std::uint64_t>(self.level); }

std::string level_repr(const PyTrustLevel& self) { return fmt::format("TrustLevel.{}", python_name(self.level)); }

// ---- Capability

constexpr const char kCapabilityDoc[] =
    "A named capability that can be granted to an agent.\n"
    "\n"
    "The posture system checks capabilities before allowing specific operations, and each\n"
    "trust level grants a different set. Create them with the static constructors::\n"
    "\n"
    "    cap = Capability.file_read()\n"
    "    assert cap.minimum_level() == TrustLevel.autonomous()\n"
    "    assert repr(cap) == \"Capability.file_read\"";

// Same scheme as make_level: one instantiation for each capability, fixed at compile time.
template <vrix::Capability C>
PyCapability make_capability() {
  return PyCapability{C};
}

PyTrustLevel capability_minimum_level(const PyCapability& self) {
  return PyTrustLevel{vrix::minimum_level(self.capability)};
}

// Bound as a static method, so it is called as Capability.for_level(level) and needs no instance.
// It returns new Capability objects, in the order given by the vrix layer.
std::vector<PyCapability> capability_for_level(const PyTrustLevel& level) {
  return capability_objects(vrix::capabilities_for_level(level.level));
}

// Uses the same text_name that trust_vocab_match compares with, so the part after "Capability." is
// a name that has_capability accepts.
std::string capability_repr(const PyCapability& self) {
  return fmt::format("Capability.{}", vrix::text_name(self.capability));
}

// The same in every process: a fixed key over the number.
std::int64_t capability_hash(const PyCapability& self) {
  // Lays the number out as eight little-endian bytes: value 3 becomes 03 followed by seven zero
  // bytes. The number fits in the first byte, and the initializer clears the rest, so equal
  // capabilities give equal input and therefore equal hashes.
  char bytes[8]{};
  bytes[0] = static_cast<char>(static_cast<std::uint8_t>(self.capability));
  // The length is passed explicitly because the buffer contains zero bytes; read as a C string,
  // value 0 would be empty and the others one byte long. The cast keeps the bit pattern, so hashes
  // from 2^63 up become negative.
  return static_cast<std::int64_t>(::verided::core::siphash13(std::string_view(bytes, sizeof bytes)));
}

// ---- VrixPosture

constexpr const char kVrixPostureDoc[] =
    "VRIX v0.8.0 trust posture mapping.\n"
    "\n"
    "Maps to TrustLevel under the VRIX v0.8.0 standard naming:\n"
    "PseudoAgent -> Untrusted, Supervised -> Restricted,\n"
    "SharedPlanning -> Supervised, ContinuousInsight -> Autonomous,\n"
    "Delegated -> Full.\n"
    "\n"
    "Example::\n"
    "\n"
    "    posture = VrixPosture.shared_planning()\n"
    "    assert posture.to_trust_level() == TrustLevel.supervised()";

// Same scheme as make_level, for the five postures.
template <vrix::Posture P>
PyVrixPosture make_posture() {
  return PyVrixPosture{P};
}

// Must go through the vrix mapping, never through the names: "supervised" exists in both
// vocabularies, but the posture Supervised corresponds to the level Restricted, and the level
// Supervised to SharedPlanning.
PyTrustLevel posture_to_trust_level(const PyVrixPosture& self) {
  return PyTrustLevel{vrix::trust_level_of(self.posture)};
}

// The text comes from vrix::text_name for postures, not from the level names in
// kTrustVocabLevelNames.
std::string posture_repr(const PyVrixPosture& self) {
  return fmt::format("VrixPosture.{}", vrix::text_name(self.posture));
}

// ---- TrustPosture

constexpr const char kTrustPostureDoc[] =
    "The current trust posture of an agent.\n"
    "\n"
    "Combines a TrustLevel with the constraints, resource limits and capabilities of that\n"
    "level.\n"
    "\n"
    "Args:\n"
    "    level: A TrustLevel instance.\n"
    "    capabilities: Optional list of capability strings to check against.\n"
    "        (The actual capabilities are determined by the trust level.)\n"
    "\n"
    "Example::\n"
    "\n"
    "    posture = TrustPosture(TrustLevel.autonomous())\n"
    "    assert posture.has_capability(\"file_read\")\n"
    "    assert not posture.has_capability(\"code_execution\")";

constexpr const char kHasCapabilityDoc[] =
    "Check if a capability is granted by name.\n"
    "\n"
    "Valid capability names: \"llm_call\", \"tool_call\", \"external_api_call\", \"file_read\", "
    "\"file_write\", \"database_read\", \"database_write\", \"delegation\", \"code_execution\", "
    "\"trust_management\".";

// The named capabilities are read, so a wrong shape is refused, and then set aside: the
// level alone decides what the posture grants.
PyTrustPosture make_trust_posture(const PyTrustLevel& level, std::optional<std::vector<std::string>> capabilities) {
  (void)capabilities;
  // The record is computed once and stored, and nothing bound below changes it.
  // TrustPosture(level, ["code_execution"]) therefore equals TrustPosture(level) in what it
  // grants.
  return PyTrustPosture{vrix::posture_for_level(level.level)};
}

// Wraps the level held in the record, so it is a new TrustLevel object and not the one passed to
// the constructor; compare the two with ==, not with `is`.
PyTrustLevel tp_level(const PyTrustPosture& self) { return PyTrustLevel{self.record.level}; }

// Returns names, whereas Capability.for_level returns objects. The list is built on each call, so
// changing it in Python does not alter the posture.
std::vector<std::string> tp_capabilities(const PyTrustPosture& self) {
  std::vector<std::string> names;
  names.reserve(self.record.capabilities.size());
  for (vrix::Capability capability : self.record.capabilities) names.emplace_back(vrix::text_name(capability));
  return names;
}

// The four flags and two limits below are plain reads of the stored record. They are not worked
// out from the capability list, so a rule that links the two belongs where the record is made.
bool tp_allow_network(const PyTrustPosture& self) { return self.record.constraints.allow_network; }
bool tp_allow_filesystem(const PyTrustPosture& self) { return self.record.constraints.allow_filesystem; }
bool tp_allow_code_execution(const PyTrustPosture& self) { return self.record.constraints.allow_code_execution; }
bool tp_allow_delegation(const PyTrustPosture& self) { return self.record.constraints.allow_delegation; }
std::uint64_t tp_max_llm_calls(const PyTrustPosture& self) { return self.record.resource_limits.max_llm_calls; }
std::uint64_t tp_max_tool_calls(const PyTrustPosture& self) { return self.record.resource_limits.max_tool_calls; }

// Resolves the name first, then looks for it among the granted capabilities. A misspelt name and a
// capability that is not granted both give false, so a caller who needs to tell them apart has to
// check the name separately.
bool tp_has_capability(const PyTrustPosture& self, std::string capability) {
  auto found = trust_vocab_match(capability);
  if (!found) return false;
  for (vrix::Capability granted : self.record.capabilities)
    if (granted == *found) return true;
  return false;
}

// Shows the number of granted capabilities, not their names; the level is printed without the
// "TrustLevel." prefix.
std::string tp_repr(const PyTrustPosture& self) {
  return fmt::format("TrustPosture(level={}, capabilities={})", python_name(self.record.level),
                     self.record.capabilities.size());
}

}  // namespace
}  // namespace trust_vocab_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Binds equality but no ordering, so levels are ranked in Python by comparing as_u8() values. The
// order of the static constructors follows the numbers 0 to 4.
ClassDef<pellix::PyTrustLevel> PyClass<pellix::PyTrustLevel>::define() {
  using namespace pellix;
  using namespace pellix::trust_vocab_ops;
  using L = ::verided::vrix::TrustLevel;
  return ClassDef<PyTrustLevel>("TrustLevel", kTrustLevelDoc)
      .static_method<&make_level<L::Untrusted>>("untrusted", "No trust. The agent cannot perform any actions.")
      .static_method<&make_level<L::Restricted>>("restricted", "Minimal trust. Read-only, sandboxed operations.")
      .static_method<&make_level<L::Supervised>>("supervised", "Moderate trust. Operates under human supervision.")
      .static_method<&make_level<L::Autonomous>>("autonomous",
                                                 "High trust. Operates autonomously within constraints.")
      .static_method<&make_level<L::Full>>("full", "Maximum trust. Full capabilities.")
      .method<&level_as_u8>("as_u8", "Returns the numeric value of this trust level (0-4).")
      .repr<&level_repr>()
      .equality();
}

// Equality and hash are bound together so that capabilities work as set members and dict keys. The
// "Requires ..." notes are fixed text, while minimum_level() asks the vrix layer, so a change to
// the rules there has to be repeated in these notes by hand.
ClassDef<pellix::PyCapability> PyClass<pellix::PyCapability>::define() {
  using namespace pellix;
  using namespace pellix::trust_vocab_ops;
  using C = ::verided::vrix::Capability;
  return ClassDef<PyCapability>("Capability", kCapabilityDoc)
      .static_method<&make_capability<C::LlmCall>>("llm_call",
                                                   "Can make LLM API calls. Requires Restricted or higher.")
      .static_method<&make_capability<C::ToolCall>>("tool_call",
                                                    "Can invoke registered tools. Requires Supervised or higher.")
      .static_method<&make_capability<C::ExternalApiCall>>(
          "external_api_call", "Can make external HTTP requests. Requires Supervised or higher.")
      .static_method<&make_capability<C::FileRead>>("file_read",
                                                    "Can read from the file system. Requires Autonomous or higher.")
      .static_method<&make_capability<C::FileWrite>>("file_write",
                                                     "Can write to the file system. Requires Autonomous or higher.")
      .static_method<&make_capability<C::DatabaseRead>>("database_read",
                                                        "Can read from databases. Requires Supervised or higher.")
      .static_method<&make_capability<C::DatabaseWrite>>("database_write",
                                                         "Can write to databases. Requires Supervised or higher.")
      .static_method<&make_capability<C::Delegation>>(
          "delegation", "Can delegate tasks to other agents. Requires Autonomous or higher.")
      .static_method<&make_capability<C::CodeExecution>>("code_execution",
                                                         "Can execute code or subprocesses. Requires Full.")
      .static_method<&make_capability<C::TrustManagement>>(
          "trust_management", "Can manage trust settings for other agents. Requires Full.")
      .method<&capability_minimum_level>("minimum_level",
                                         "Returns the minimum trust level required for this capability.")
      .static_method<&capability_for_level>("for_level", "Returns all capabilities granted at the given trust level.",
                                            {"level"})
      .repr<&capability_repr>()
      .equality()
      .hash<&capability_hash>();
}

// Binds one static constructor for each posture and a conversion to TrustLevel; no conversion back
// is bound. Equality is defined between postures, so convert first to compare one with a level.
ClassDef<pellix::PyVrixPosture> PyClass<pellix::PyVrixPosture>::define() {
  using namespace pellix;
  using namespace pellix::trust_vocab_ops;
  using P = ::verided::vrix::Posture;
  return ClassDef<PyVrixPosture>("VrixPosture", kVrixPostureDoc)
      .static_method<&make_posture<P::PseudoAgent>>("pseudo_agent", "No autonomy — human-proxy only.")
      .static_method<&make_posture<P::Supervised>>("supervised", "Read-only under direct supervision.")
      .static_method<&make_posture<P::SharedPlanning>>("shared_planning", "Agent proposes, human approves.")
      .static_method<&make_posture<P::ContinuousInsight>>("continuous_insight",
                                                          "Autonomous with continuous transparency.")
      .static_method<&make_posture<P::Delegated>>("delegated", "Full delegated authority.")
      .method<&posture_to_trust_level>("to_trust_level", "Converts to the equivalent TrustLevel.")
      .repr<&posture_repr>()
      .equality();
}

// `level` is required and takes a TrustLevel object, and `capabilities` may be left out.
// Everything else is a getter or a query, so raising an agent's trust means making a new
// TrustPosture.
ClassDef<pellix::PyTrustPosture> PyClass<pellix::PyTrustPosture>::define() {
  using namespace pellix;
  using namespace pellix::trust_vocab_ops;
  return ClassDef<PyTrustPosture>("TrustPosture", kTrustPostureDoc)
      .constructor<&make_trust_posture>({"level", arg("capabilities", none)})
      .getter<&tp_level>("level", "The trust level of this posture.")
      .getter<&tp_capabilities>("capabilities", "List of capability names granted at this posture.")
      .getter<&tp_allow_network>("allow_network", "Whether network access is allowed.")
      .getter<&tp_allow_filesystem>("allow_filesystem", "Whether filesystem access is allowed.")
      .getter<&tp_allow_code_execution>("allow_code_execution", "Whether code execution is allowed.")
      .getter<&tp_allow_delegation>("allow_delegation", "Whether delegation to other agents is allowed.")
      .getter<&tp_max_llm_calls>("max_llm_calls", "Maximum LLM API calls allowed.")
      .getter<&tp_max_tool_calls>("max_tool_calls", "Maximum tool invocations allowed.")
      .method<&tp_has_capability>("has_capability", kHasCapabilityDoc, {"capability"})
      .repr<&tp_repr>();
}

}  // namespace verided::py
