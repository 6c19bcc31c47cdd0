/*
 * Gives Python the trust framework's identifiers, the organizational authority record and the
 * registry that stores such records. Factories check their input and return either a value or a
 * Python error, and the class definitions at the end attach them as constructors and methods. An
 * authority comes from explicit fields or from a chain's genesis block, and both routes produce
 * the same record type. Registry methods forward to one native registry held by shared pointer,
 * and their failures pass through a single translation into VrixAuthorityError, while an empty
 * organization id is refused before the native call.
 */
#include "bindings/python/vrix/vrix_authority.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "core/digest.hpp"

namespace verided::py::vrix {

namespace vrix_authority_ops {

namespace auth = ::verided::vrix::authority;

// Used by the registry methods that take an organization id as text. The identifier constructor
// reports the same message through `value_error` instead, so callers must not expect one exception
// type for both.
ErrorValue org_id_empty() { return custom_error(kVrixValidationError, "organization ID must not be empty"); }

// Every failure the native registry reports, as VrixAuthorityError with its display text.
ErrorValue authority_error_from_display(const native::VrixError& error) {
  return custom_error(kVrixAuthorityError, error.message());
}

// Takes the result by value so that a successful value can be moved out rather than copied. A void
// result has no value to move, and `if constexpr` keeps that branch from being compiled for it.
// `register_authority` and `replace` use the void form, the queries the other.
template <class T>
std::expected<T, ErrorValue> as_authority_error(Result<T, native::VrixError> result) {
  if (!result) return std::unexpected(authority_error_from_display(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// ---- VrixOrgId, VrixAgentId, AlgorithmId

std::expected<PyOrgId, ErrorValue> make_org_id(std::string id) {
  // Emptiness is the only thing tested. An id of one space is accepted and kept exactly as given.
  if (id.empty()) return std::unexpected(value_error("organization ID must not be empty"));
  return PyOrgId{std::move(id)};
}
std::string org_text(const PyOrgId& self) { return self.id; }
std::string org_repr(const PyOrgId& self) { return fmt::format("VrixOrgId('{}')", self.id); }

std::expected<PyAgentId, ErrorValue> make_agent_id(std::string id) {
  // The check's own error is passed on unchanged, so the exception type and message are decided by
  // `require_agent_id`.
  if (auto ok = require_agent_id(id); !ok) return std::unexpected(std::move(ok.error()));
  return PyAgentId{std::move(id)};
}
std::string agent_text(const PyAgentId& self) { return self.id; }
std::string agent_repr(const PyAgentId& self) { return fmt::format("VrixAgentId('{}')", self.id); }

// None selects the default identifier without a lookup. An empty string is not None, so it goes
// through the lookup like other text.
std::expected<PyAlgorithmId, ErrorValue> make_algorithm_id(std::optional<std::string> algorithm) {
  if (!algorithm) return PyAlgorithmId{native::default_alg_id()};
  const auto status = native::AlgorithmId::lookup(*algorithm);
  // Tests for Active rather than listing the refused states, so a status added later is refused
  // until this line is changed. With "vrix-v1", the active token, the branch is skipped and the
  // text goes on to parsing.
  if (status != native::AlgorithmStatus::Active) {
    // The error is built here so that its message can draw on both the requested text and the
    // status just looked up.
    const native::AlgorithmIdError refusal{native::AlgorithmIdError::Kind::Unsupported, *algorithm, status};
    return std::unexpected(value_error(refusal.message()));
  }
  auto id = native::AlgorithmId::from_text(*algorithm);
  // An active status doesn't replace parsing: `from_text` returns its own result, which must be
  // tested before it is dereferenced.
  if (!id) return std::unexpected(value_error(id.error().message()));
  return PyAlgorithmId{std::move(*id)};
}
std::string alg_text(const PyAlgorithmId& self) { return self.id.text(); }
PyRef alg_to_dict(const PyAlgorithmId& self) { return DictBuilder().add("alg_id", self.id.text()).finish(); }
PyRef alg_canonical_bytes(const PyAlgorithmId& self) {
  const std::string bytes = self.id.canonical_bytes();
  // The length is passed explicitly, so the bytes object doesn't depend on a terminating zero.
  // Python copies the data, which lets the local string go at return. The call yields a new
  // reference, and `steal` takes it over without another increment. If allocation fails, the
  // pointer is null with the Python error pending.
  return PyRef::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}
std::string alg_repr(const PyAlgorithmId& self) { return fmt::format("AlgorithmId(\"{}\")", self.id.text()); }

// ---- VrixOrganizationalAuthority

std::expected<PyOrganizationalAuthority, ErrorValue> make_authority(const PyOrgId& org_id, std::string public_key_hex,
                                                                    std::optional<std::vector<std::string>> names) {
  // Length is tested before content, so a 63-character key gets the message with its count instead
  // of the general hex message. The size counts bytes of the string.
  if (public_key_hex.size() != 64)
    return std::unexpected(custom_error(
        kVrixValidationError,
        fmt::format("public_key_hex must be 64 hex chars (32 bytes), got {}", public_key_hex.size())));
  // Decoding serves only as a test and its bytes are dropped. The record keeps the text itself,
  // including the letter case the caller used.
  if (!core::hex_decode(public_key_hex))
    return std::unexpected(custom_error(kVrixValidationError, "public_key_hex is not valid hex"));
  std::vector<native::Capability> capabilities;
  // None and an empty list both give an authority with no capabilities. Names are parsed in order
  // and duplicates are kept. The first unknown name ends the construction with its error, so no
  // partly filled record escapes. The temporary vector from `value_or` lives until the loop ends,
  // because the loop binds it.
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    auto capability = parse_capability_name(name);
    if (!capability) return std::unexpected(std::move(capability.error()));
    capabilities.push_back(*capability);
  }
  // The fields are filled by position: organization id, key, capabilities. The first two are both
  // text, so swapping them would still compile and give a wrong record.
  return PyOrganizationalAuthority{{org_id.id, std::move(public_key_hex), std::move(capabilities)}};
}

std::expected<PyOrganizationalAuthority, ErrorValue> from_chain(const PyVessChain& chain) {
  return authority_from_chain(chain.chain);
}

// An unknown capability name raises the parser's error instead of returning False, so a
// misspelling isn't mistaken for a capability that is simply not held. Known names are compared as
// parsed values, not as text.
std::expected<bool, ErrorValue> has_capability(const PyOrganizationalAuthority& self, std::string capability) {
  auto wanted = parse_capability_name(capability);
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  const auto& held = self.authority.capabilities;
  return std::find(held.begin(), held.end(), *wanted) != held.end();
}

std::string auth_org_id(const PyOrganizationalAuthority& self) { return self.authority.org_id; }
std::string auth_key(const PyOrganizationalAuthority& self) { return self.authority.public_key_hex; }
PyRef auth_capabilities(const PyOrganizationalAuthority& self) { return capability_names(self.authority.capabilities); }
// Equality covers the organization id and the key text, not the capabilities. Two records for
// "acme" with the same key are equal even if one holds "llm_call" and the other holds nothing. The
// key is compared as text, so letter case counts.
bool authorities_equal(const PyOrganizationalAuthority& a, const PyOrganizationalAuthority& b) {
  return a.authority.org_id == b.authority.org_id && a.authority.public_key_hex == b.authority.public_key_hex;
}
// Prints the number of capabilities, not their names, and a shortened key.
std::string auth_repr(const PyOrganizationalAuthority& self) {
  return fmt::format("VrixOrganizationalAuthority(org_id='{}', public_key={}, capabilities={})",
                     self.authority.org_id, abbreviated(self.authority.public_key_hex),
                     self.authority.capabilities.size());
}

// ---- VrixAuthorityRegistry

PyAuthorityRegistry make_registry() { return PyAuthorityRegistry{std::make_shared<auth::AuthorityRegistry>()}; }

// The wrapper is const because the change happens behind its shared pointer. Refusing a second
// record for an organization is left to the native registry, whose error comes back as
// VrixAuthorityError.
std::expected<void, ErrorValue> register_authority(const PyAuthorityRegistry& self,
                                                   const PyOrganizationalAuthority& authority) {
  return as_authority_error(self.registry->register_authority(authority.authority));
}

// The id to replace is given separately from the record, which carries an id of its own. Only
// emptiness of the first is tested here. Whether the two agree, and whether the flag allows the
// change, is for the native registry to judge.
std::expected<void, ErrorValue> replace(const PyAuthorityRegistry& self, std::string org_id,
                                        const PyOrganizationalAuthority& authority, bool force_replace) {
  if (org_id.empty()) return std::unexpected(org_id_empty());
  return as_authority_error(self.registry->replace(org_id, authority.authority, force_replace));
}

// Keeps three outcomes apart: a native failure becomes an exception, an empty optional becomes
// None, and a found record is moved into its Python value. Lookup and removal share it, so both
// report absence the same way.
std::expected<std::optional<PyOrganizationalAuthority>, ErrorValue> wrap(
    Result<std::optional<auth::OrganizationalAuthority>, native::VrixError> found) {
  auto record = as_authority_error(std::move(found));
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::optional<PyOrganizationalAuthority>();
  // The first dereference opens the expected and the second the optional, so both tests above must
  // come before it.
  return std::optional<PyOrganizationalAuthority>(PyOrganizationalAuthority{std::move(**record)});
}

std::expected<std::optional<PyOrganizationalAuthority>, ErrorValue> lookup(const PyAuthorityRegistry& self,
                                                                           std::string org_id) {
  if (org_id.empty()) return std::unexpected(org_id_empty());
  return wrap(self.registry->lookup(org_id));
}

// Returns the record that was removed, so a caller can keep it or register it again. Removing an
// absent organization gives None, not an error.
std::expected<std::optional<PyOrganizationalAuthority>, ErrorValue> unregister(const PyAuthorityRegistry& self,
                                                                               std::string org_id) {
  if (org_id.empty()) return std::unexpected(org_id_empty());
  return wrap(self.registry->unregister(org_id));
}

// Backs Python's `in` operator. An empty id raises VrixValidationError here instead of answering
// False.
std::expected<bool, ErrorValue> contains(const PyAuthorityRegistry& self, std::string_view org_id) {
  if (org_id.empty()) return std::unexpected(org_id_empty());
  return as_authority_error(self.registry->contains(org_id));
}

std::expected<std::vector<std::string>, ErrorValue> list_orgs(const PyAuthorityRegistry& self) {
  return as_authority_error(self.registry->list_orgs());
}

// The count can fail in the native registry, in which case `len()` raises VrixAuthorityError.
std::expected<std::size_t, ErrorValue> registry_len(const PyAuthorityRegistry& self) {
  return as_authority_error(self.registry->count());
}

// Returns plain text and so has no way to report an error. If the count fails, 0 is printed, so a
// printed 0 doesn't prove the registry empty.
std::string registry_repr(const PyAuthorityRegistry& self) {
  auto n = self.registry->count();
  return fmt::format("VrixAuthorityRegistry(authorities={})", n ? *n : 0);
}

constexpr const char* kAuthorityDoc =
    "The organizational authority that roots a VESS trust chain.\n"
    "\n"
    "Every trust chain is rooted in a genesis block binding an organisation (`VrixOrgId`) to a\n"
    "public key and an initial capability set; this class is the Python view of that binding.\n"
    "An authority built directly and one materialised from a live `VrixVessChain` are the same\n"
    "immutable record.\n"
    "\n"
    "Example:\n"
    "    kp = VrixKeyPair.generate()\n"
    "    auth = VrixOrganizationalAuthority(VrixOrgId(\"acme\"), kp.public_key_hex(), [\"llm_call\", \"tool_call\"])\n"
    "    assert auth.org_id == \"acme\"\n"
    "    assert auth.public_key_hex == kp.public_key_hex()\n"
    "    assert auth.capabilities == [\"llm_call\", \"tool_call\"]";

constexpr const char* kRegistryDoc =
    "A pluggable registry of organizational authorities.\n"
    "\n"
    "Implements the authority-chain protocol: look an authority up by organisation and\n"
    "receive the registered record or None.\n"
    "\n"
    "Thread-safe: filled at start-up, extended at run time and queried from any thread. Every\n"
    "entry is a fully constructed `VrixOrganizationalAuthority`. An existing entry is never\n"
    "replaced silently: rotation goes through `replace(..., force_replace=True)`.\n"
    "\n"
    "Example:\n"
    "    registry = VrixAuthorityRegistry()\n"
    "    registry.register(auth)\n"
    "    assert registry.lookup(\"acme\") == auth";

constexpr const char* kRegisterDoc =
    "Registers an authority.\n"
    "\n"
    "Rejected with VrixAuthorityError if an entry for the same `org_id` already exists; a\n"
    "rotation MUST use `replace` with `force_replace=True`. A thin wrapper over the native\n"
    "registry, so the protection is single-sourced across every binding.";

constexpr const char* kReplaceDoc =
    "The explicit-opt-in escape hatch for key rotation.\n"
    "\n"
    "Callers MUST pass `force_replace=True`: the default refuses, to catch accidental rotation.\n"
    "A missing entry is refused too (use `register` for the fresh-insert path).";

}  // namespace vrix_authority_ops

// The chain is read through a const reference and the fields are copied, so the authority stays
// valid after the chain is gone. The genesis test must precede the arrow accesses. The key and
// capabilities are taken as the genesis block holds them, without the length and hex tests that
// direct construction applies.
std::expected<PyOrganizationalAuthority, ErrorValue> authority_from_chain(const native::VessChain& chain) {
  const auto& genesis = chain.genesis();
  if (!genesis)
    return std::unexpected(custom_error(kVrixAuthorityError, "chain has no genesis block — cannot derive authority"));
  return PyOrganizationalAuthority{{genesis->org_id, genesis->public_key_hex, genesis->capabilities}};
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyOrgId> PyClass<vrix::PyOrgId>::define() {
  using namespace vrix::vrix_authority_ops;
  // One function serves both `as_str` and `str()`, so the two can't drift apart, while `repr` adds
  // the class name.
  return ClassDef<vrix::PyOrgId>("VrixOrgId", "Organization identifier in the trust framework.")
      .constructor<&make_org_id>({"id"})
      .method<&org_text>("as_str", "")
      .str<&org_text>()
      .repr<&org_repr>()
      .equality();
}

ClassDef<vrix::PyAgentId> PyClass<vrix::PyAgentId>::define() {
  using namespace vrix::vrix_authority_ops;
  return ClassDef<vrix::PyAgentId>("VrixAgentId", "Agent identifier in the trust framework.")
      .constructor<&make_agent_id>({"id"})
      .method<&agent_text>("as_str", "")
      .str<&agent_text>()
      .repr<&agent_repr>()
      .equality();
}

ClassDef<vrix::PyAlgorithmId> PyClass<vrix::PyAlgorithmId>::define() {
  using namespace vrix::vrix_authority_ops;
  // The algorithm argument defaults to None, which is how `AlgorithmId()` reaches the default
  // identifier in the factory.
  return ClassDef<vrix::PyAlgorithmId>(
             "AlgorithmId",
             "Versioned algorithm identifier for signed records (VRIX-08 v1.1).\n"
             "\n"
             "On the wire `alg_id` is a top-level JSON string token (for example \"vrix-v1\").\n"
             "\"vrix-v1\" is the active token; reserved and unregistered tokens raise ValueError\n"
             "(\"unsupported-algorithm\", no fall-through).")
      .constructor<&make_algorithm_id>({arg("algorithm", none)})
      .method<&alg_text>("as_str", "Returns the algorithm token string (e.g. ``\"vrix-v1\"``).")
      .method<&alg_to_dict>("to_dict", "Returns the standalone dict form ``{\"alg_id\": \"<token>\"}`` (VRIX-08 v1.1).")
      .method<&alg_canonical_bytes>(
          "canonical_bytes",
          "Returns the standalone canonical byte shape shared across implementations,\n"
          "``{\"alg_id\":\"<token>\"}``. A record that embeds an identifier carries the bare\n"
          "top-level `alg_id` string, not this object.")
      .repr<&alg_repr>()
      .equality();
}

ClassDef<vrix::PyOrganizationalAuthority> PyClass<vrix::PyOrganizationalAuthority>::define() {
  using namespace vrix::vrix_authority_ops;
  // Omitting the capabilities passes None and yields an empty set of grants. Equality names its
  // own comparison function, unlike the identifier classes, because not every field takes part in
  // it.
  return ClassDef<vrix::PyOrganizationalAuthority>("VrixOrganizationalAuthority", kAuthorityDoc)
      .constructor<&make_authority>({"org_id", "public_key_hex", arg("capabilities", none)})
      .static_method<&from_chain>("from_chain",
                                  "Materialize an authority from a VESS chain's genesis block.\n\n"
                                  "Raises VrixAuthorityError if the chain has no genesis block yet (created but\n"
                                  "never rooted).",
                                  {"chain"})
      .method<&has_capability>("has_capability", "Returns whether the authority holds the capability.",
                               {"capability"})
      .getter<&auth_org_id>("org_id", "The organisation identifier.")
      .getter<&auth_key>("public_key_hex", "The authority's Ed25519 public key in hex.")
      .getter<&auth_capabilities>("capabilities", "The capabilities granted at the root, in stored order.")
      .repr<&auth_repr>()
      .equality<&authorities_equal>();
}

ClassDef<vrix::PyAuthorityRegistry> PyClass<vrix::PyAuthorityRegistry>::define() {
  using namespace vrix::vrix_authority_ops;
  // The default for `force_replace` is set here, so `replace("acme", auth)` sends false to the
  // native registry. Changing it would turn an explicit opt-in into the normal behaviour.
  return ClassDef<vrix::PyAuthorityRegistry>("VrixAuthorityRegistry", kRegistryDoc)
      .constructor<&make_registry>()
      .method<&register_authority>("register", kRegisterDoc, {"authority"})
      .method<&replace>("replace", kReplaceDoc, {"org_id", "authority", arg("force_replace", false)})
      .method<&lookup>("lookup", "Returns the registered authority, or None if not found.", {"org_id"})
      .method<&unregister>("unregister", "Removes an authority; returns it, or None if not present.", {"org_id"})
      .method<&list_orgs>("list_orgs", "Returns every registered org_id, in sorted order.")
      .len<&registry_len>()
      .contains<&contains>()
      .repr<&registry_repr>();
}

}  // namespace verided::py
