/*
 * Loads two embedded documents, a requirement registry and a catalogue of test cases, and accepts
 * them only if they agree with their own declarations. The record descriptions turn JSON into
 * structs; load_registry_text then indexes the rows by id and compares recounted totals with the
 * declared ones. parse_catalogue builds on that registry to check each case, and recomputes the
 * coverage lists. catalogue_json and catalogue_sha256 run the whole check on each call before they
 * give anything out. No case is executed here.
 */
#include "a2a/conformance/conformance.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

#include "a2a/conformance/documents.hpp"
#include "core/digest.hpp"
#include "core/json/record.hpp"

namespace verided::a2a::conformance {

namespace {

namespace j = core::json;

// The enumerations as externally tagged unit variants: "MUST" or {"MUST": null}.
struct MustLevel {
  static constexpr std::string_view kVariant = "MUST";
};
struct ShouldLevel {
  static constexpr std::string_view kVariant = "SHOULD";
};
struct MayLevel {
  static constexpr std::string_view kVariant = "MAY";
};
struct ValidateMessageOp {
  static constexpr std::string_view kVariant = "validate_message";
};
struct ValidateArtifactOp {
  static constexpr std::string_view kVariant = "validate_artifact";
};
struct AcceptedOutcome {
  static constexpr std::string_view kVariant = "accepted";
};
struct RejectedOutcome {
  static constexpr std::string_view kVariant = "rejected";
};

// Turns the position of the matched alternative into the enumerator, so Alts must be listed in the
// enumerators' order and these must count up from 0. With Must, Should, May, the text "SHOULD"
// selects index 1 and is cast to the enumerator with value 1. On failure out is left unchanged.
template <class Enum, class... Alts>
bool read_enum(j::Reader& r, Enum& out) {
  std::variant<Alts...> v;
  if (!j::read_tagged_enum(r, v)) return false;
  out = static_cast<Enum>(v.index());
  return true;
}
}  // namespace

// These three readers stand outside the unnamed namespace; the FieldReader specialisations below
// call them by their qualified names.
bool read_level(j::Reader& r, RequirementLevel& out) { return read_enum<RequirementLevel, MustLevel, ShouldLevel, MayLevel>(r, out); }
bool read_operation(j::Reader& r, CaseOperation& out) {
  return read_enum<CaseOperation, ValidateMessageOp, ValidateArtifactOp>(r, out);
}
bool read_outcome(j::Reader& r, ExpectedOutcome& out) {
  return read_enum<ExpectedOutcome, AcceptedOutcome, RejectedOutcome>(r, out);
}

}  // namespace verided::a2a::conformance

namespace verided::core::json {
// The specialisations have to come before the records that hold these enumerations are
// instantiated, which is why they sit between two parts of the conformance namespace.
template <>
struct FieldReader<a2a::conformance::RequirementLevel> {
  static bool read(Reader& r, a2a::conformance::RequirementLevel& out) { return a2a::conformance::read_level(r, out); }
};
template <>
struct FieldReader<a2a::conformance::CaseOperation> {
  static bool read(Reader& r, a2a::conformance::CaseOperation& out) { return a2a::conformance::read_operation(r, out); }
};
template <>
struct FieldReader<a2a::conformance::ExpectedOutcome> {
  static bool read(Reader& r, a2a::conformance::ExpectedOutcome& out) { return a2a::conformance::read_outcome(r, out); }
};
}  // namespace verided::core::json

namespace verided::a2a::conformance {

namespace {

// The counts the registry states about itself. They are never used as results, only compared with
// the counts load_registry_text derives from the rows.
struct DeclaredTotals {
  std::uint64_t registry = 0, must = 0, should = 0, may = 0;
  static constexpr auto json_record() {
    using S = DeclaredTotals;
    return j::record<S>("DeclaredTotals", j::required("registry", &S::registry), j::required("MUST", &S::must),
                        j::required("SHOULD", &S::should), j::required("MAY", &S::may));
  }
};
// The same kind of declaration for the rows that in_jsonrpc_scope keeps. Here the overall count is
// spelled "total", not "registry".
struct DeclaredScope {
  std::uint64_t total = 0, must = 0, should = 0, may = 0;
  static constexpr auto json_record() {
    using S = DeclaredScope;
    return j::record<S>("DeclaredScope", j::required("total", &S::total), j::required("MUST", &S::must),
                        j::required("SHOULD", &S::should), j::required("MAY", &S::may));
  }
};
struct RegistryTarget {
  std::vector<Requirement> requirements;
  DeclaredTotals totals;
  DeclaredScope jsonrpc_scope;
  static constexpr auto json_record() {
    using S = RegistryTarget;
    return j::record<S>("RegistryTarget", j::required("requirements", &S::requirements),
                        j::required("totals", &S::totals), j::required("jsonrpc_scope", &S::jsonrpc_scope));
  }
};
struct RegistryDocument {
  RegistryTarget target;
  static constexpr auto json_record() {
    return j::record<RegistryDocument>("RegistryDocument", j::required("target", &RegistryDocument::target));
  }
};

// Scope works by exclusion: one of these three tags takes a row out, whatever its other tags are.
// A row with no tags is in scope.
bool in_jsonrpc_scope(const Requirement& r) {
  for (const std::string& t : r.tags) {
    if (t == "grpc" || t == "rest" || t == "not-automatable") return false;
  }
  return true;
}

struct LevelCounts {
  std::uint64_t total = 0, must = 0, should = 0, may = 0;
};

// Each row adds to total and to the counter of its level, so a registry of two MUST rows and one
// MAY row gives total 3, must 2, should 0, may 1.
LevelCounts count(const std::vector<const Requirement*>& rows) {
  LevelCounts c;
  for (const Requirement* r : rows) {
    ++c.total;
    switch (r->level) {
      case RequirementLevel::Must: ++c.must; break;
      case RequirementLevel::Should: ++c.should; break;
      case RequirementLevel::May: ++c.may; break;
    }
  }
  return c;
}

// Each entry is label, derived, declared, in that order. The first unequal pair is reported and
// the rest are not looked at: {"registry MUST", 41, 42} gives a SelfCheck error with derived 41
// and declared 42.
std::optional<RegistryError> first_mismatch(std::initializer_list<std::tuple<const char*, std::uint64_t, std::uint64_t>> checks) {
  for (const auto& [label, derived, declared] : checks) {
    if (derived != declared) return RegistryError{RegistryError::Kind::SelfCheck, label, derived, declared};
  }
  return std::nullopt;
}

// Keeps the order of the rows, which matters because parse_catalogue compares the outcome with the
// declared lists element by element.
std::vector<std::string> ids_of(const std::vector<const Requirement*>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Requirement* r : rows) out.push_back(r->id);
  return out;
}

CatalogueError schema_error(std::string text) { return CatalogueError{CatalogueError::Kind::Schema, std::move(text)}; }

// Accepts one or more lowercase letters, digits or hyphens. A slash is refused, so a case id has
// no further level after its requirement id.
bool suffix_is_plain(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Ties a case to its requirement. For requirement "DM-SERIAL-004" the case id
// "DM-SERIAL-004/empty-1" passes; "DM-SERIAL-004/" fails on its empty suffix, and
// "DM-SERIAL-0041/x" fails because the prefix includes the slash.
bool case_structure_holds(const Case& c, const Requirement& req) {
  const std::string prefix = req.id + "/";
  if (!c.case_id.starts_with(prefix) || !suffix_is_plain(std::string_view(c.case_id).substr(prefix.size()))) return false;
  // Section and family must repeat the requirement's section and module. Just one action is
  // supported, with no preconditions or setup; the size test must stay before actions[0], which
  // would otherwise read past an empty vector.
  return c.section == req.section && c.family == req.module && c.preconditions.empty() && c.setup.empty() &&
         c.actions.size() == 1 && c.actions[0].input.is_object();
}

}  // namespace

}  // namespace verided::a2a::conformance

namespace verided::core::json {
using namespace verided::a2a::conformance;
// Types declared outside this source get their member lists through RecordTraits, while the local
// document types above carry a json_record of their own. Tags may be left out, which puts the row
// in the JSON-RPC scope.
template <>
struct RecordTraits<Requirement> {
  static constexpr auto spec() {
    using S = Requirement;
    return record<S>("Requirement", required("id", &S::id), required("module", &S::module),
                     required("level", &S::level),
                     required("section", &S::section), required("title", &S::title),
                     optional_member("tags", &S::tags));
  }
};
// The operation and expected members go through the tagged-enum readers above; input is taken as
// JSON, and case_structure_holds later insists that it is an object.
template <>
struct RecordTraits<Action> {
  static constexpr auto spec() {
    using S = Action;
    return strict_record<S>("Action", required("operation", &S::operation),
                            required("input", &S::input),
                            required("expected", &S::expected));
  }
};
// The preconditions and setup members must be written out even though case_structure_holds accepts
// them only when empty.
template <>
struct RecordTraits<Case> {
  static constexpr auto spec() {
    using S = Case;
    return strict_record<S>("Case", required("case_id", &S::case_id), required("requirement_id", &S::requirement_id),
                            required("section", &S::section), required("family", &S::family),
                            required("preconditions", &S::preconditions), required("setup", &S::setup),
                            required("actions", &S::actions));
  }
};
// All three values are compared with fixed ones in parse_catalogue, so a new specification version
// needs a change there too.
template <>
struct RecordTraits<Spec> {
  static constexpr auto spec() {
    using S = Spec;
    return strict_record<S>("Spec", required("document_version", &S::document_version),
                            required("wire_version", &S::wire_version), required("schema_commit", &S::schema_commit));
  }
};
template <>
struct RecordTraits<Provenance> {
  static constexpr auto spec() {
    using S = Provenance;
    return strict_record<S>("Provenance", required("source_path", &S::source_path),
                            required("source_sha256", &S::source_sha256), required("probe", &S::probe));
  }
};
// The three id lists are claims that parse_catalogue recomputes from the registry and the cases;
// editing either side without the other makes the catalogue fail as Metadata.
template <>
struct RecordTraits<Coverage> {
  static constexpr auto spec() {
    using S = Coverage;
    return strict_record<S>("Coverage", required("registry_requirement_ids", &S::registry_requirement_ids),
                            required("jsonrpc_requirement_ids", &S::jsonrpc_requirement_ids),
                            required("not_exported_requirement_ids", &S::not_exported_requirement_ids),
                            required("observation", &S::observation));
  }
};
template <>
struct RecordTraits<Envelope> {
  static constexpr auto spec() {
    using S = Envelope;
    return strict_record<S>("Envelope", required("schema_version", &S::schema_version),
                            required("catalogue_revision", &S::catalogue_revision), required("spec", &S::spec),
                            required("provenance", &S::provenance), required("coverage", &S::coverage),
                            required("cases", &S::cases));
  }
};
}  // namespace verided::core::json

namespace verided::a2a::conformance {

// The pointer leads into the registry's own rows, so it must not outlive the registry. An unknown
// id gives null.
const Requirement* RequirementRegistry::get(std::string_view id) const {
  auto it = rows.find(id);
  return it == rows.end() ? nullptr : &it->second;
}

// Returns pointers to the rows, not copies: the registry has to stay alive while the list is used.
// The order is that of the rows container, the same for both scopes.
std::vector<const Requirement*> RequirementRegistry::requirements(RequirementScope scope) const {
  std::vector<const Requirement*> out;
  for (const auto& [id, row] : rows) {
    if (scope == RequirementScope::All || in_jsonrpc_scope(row)) out.push_back(&row);
  }
  return out;
}

std::string RegistryError::to_string() const {
  switch (kind) {
    case Kind::Parse: return "vendored requirement registry failed to parse: " + text;
    case Kind::DuplicateId: return "duplicate requirement id in registry: " + text;
    // For this kind text holds the label of the failed comparison, such as "registry MUST", not a
    // parser message or an id.
    case Kind::SelfCheck:
      return fmt::format(
          "registry self-check failed for {}: derived {} from the rows but the registry declares {} — the "
          "denominator is not trustworthy, refusing to report",
          text, derived, declared);
  }
  return text;
}

// Parses, indexes, then recounts. The first problem ends the load, so a registry that is returned
// has unique ids and totals that match its declaration.
Result<RequirementRegistry, RegistryError> load_registry_text(std::string_view text) {
  auto doc = j::read<RegistryDocument>(text);
  if (!doc) return unexpected(RegistryError{RegistryError::Kind::Parse, doc.error().to_string()});
  RequirementRegistry registry;
  for (Requirement& row : doc->target.requirements) {
    // The id is copied first because the row that contains it is moved in the same call that uses
    // the id as key.
    std::string id = row.id;
    auto [it, inserted] = registry.rows.try_emplace(std::move(id), std::move(row));
    // The name is taken from the row already stored, since the local id was handed over to
    // try_emplace.
    if (!inserted) return unexpected(RegistryError{RegistryError::Kind::DuplicateId, it->first});
  }
  // Counted from the indexed rows, after duplicates have been refused, so a repeated row cannot
  // make up for a missing one.
  const LevelCounts all = count(registry.requirements(RequirementScope::All));
  const LevelCounts rpc = count(registry.requirements(RequirementScope::JsonRpc));
  const DeclaredTotals& t = doc->target.totals;
  const DeclaredScope& s = doc->target.jsonrpc_scope;
  // The order decides which label is reported when several counts differ: whole registry first,
  // then the JSON-RPC scope, and the total before the levels.
  if (auto bad = first_mismatch({{"registry total", all.total, t.registry},
                                 {"registry MUST", all.must, t.must},
                                 {"registry SHOULD", all.should, t.should},
                                 {"registry MAY", all.may, t.may},
                                 {"JSON-RPC scope total", rpc.total, s.total},
                                 {"JSON-RPC scope MUST", rpc.must, s.must},
                                 {"JSON-RPC scope SHOULD", rpc.should, s.should},
                                 {"JSON-RPC scope MAY", rpc.may, s.may}})) {
    return unexpected(std::move(*bad));
  }
  return registry;
}

Result<RequirementRegistry, RegistryError> load_registry() { return load_registry_text(kRegistryDocument); }

std::string_view CatalogueError::code() const {
  // The array is not in the order of the switch below: DuplicateCase takes index 1 and Version
  // index 2. Inserting a code in the middle shifts the indexes used there.
  constexpr std::array<std::string_view, 7> kCodes{"SCHEMA", "DUPLICATE_CASE", "VERSION", "EMPTY",
                                                   "UNKNOWN_REQUIREMENT", "REGISTRY_UNAVAILABLE", "METADATA"};
  switch (kind) {
    case Kind::Schema: return kCodes[0];
    case Kind::Version: return kCodes[2];
    case Kind::Empty: return kCodes[3];
    case Kind::DuplicateCase: return kCodes[1];
    case Kind::UnknownRequirement: return kCodes[4];
    case Kind::RegistryUnavailable: return kCodes[5];
    case Kind::Metadata: return kCodes[6];
  }
  return kCodes[0];
}

std::string CatalogueError::to_string() const {
  switch (kind) {
    case Kind::Schema: return "invalid vector schema: " + text;
    case Kind::Version: return "unsupported vector schema or specification version";
    case Kind::Empty: return "empty vector catalogue";
    case Kind::DuplicateCase: return "duplicate case id: " + text;
    case Kind::UnknownRequirement: return "unknown requirement: " + text;
    case Kind::RegistryUnavailable: return "requirement registry unavailable: " + text;
    case Kind::Metadata: return "inconsistent vector metadata";
  }
  return text;
}

// Checks run in a fixed order and the first failure is returned: schema, versions, an empty case
// list, the registry, each case in turn, and last the coverage and provenance data.
Result<Envelope, CatalogueError> parse_catalogue(std::string_view text) {
  auto read = j::read<Envelope>(text);
  if (!read) return unexpected(schema_error(read.error().to_string()));
  Envelope env = std::move(*read);
  // Every value must match exactly; a later revision is refused, not read as compatible.
  if (env.schema_version != "1.0" || env.catalogue_revision != 1 || env.spec.document_version != "1.0.0" ||
      env.spec.wire_version != "1.0" || env.spec.schema_commit != kSchemaCommit) {
    return unexpected(CatalogueError{CatalogueError::Kind::Version, {}});
  }
  if (env.cases.empty()) return unexpected(CatalogueError{CatalogueError::Kind::Empty, {}});
  // The registry is needed from here on. Its own failure is reported as RegistryUnavailable with
  // its text, so it is not mistaken for a fault in the catalogue.
  auto registry = load_registry();
  if (!registry) return unexpected(CatalogueError{CatalogueError::Kind::RegistryUnavailable, registry.error().to_string()});

  std::set<std::string, std::less<>> seen;
  // Holds requirement ids, while seen holds case ids: several cases may cover one requirement, but
  // no two may share a case id.
  std::set<std::string, std::less<>> covered;
  for (const Case& c : env.cases) {
    if (!seen.insert(c.case_id).second) return unexpected(CatalogueError{CatalogueError::Kind::DuplicateCase, c.case_id});
    // The pointer stays valid through the loop because registry is a local that is not changed
    // after loading.
    const Requirement* req = registry->get(c.requirement_id);
    if (req == nullptr) return unexpected(CatalogueError{CatalogueError::Kind::UnknownRequirement, c.requirement_id});
    if (!case_structure_holds(c, *req)) return unexpected(schema_error("unsupported case structure or semantics"));
    covered.insert(req->id);
  }
  const auto all = registry->requirements(RequirementScope::All);
  // Filled in the order of all. With registry rows A, B, C and cases only for B, the declared list
  // has to be exactly A, C.
  std::vector<std::string> not_exported;
  for (const Requirement* r : all) {
    if (!covered.contains(r->id)) not_exported.push_back(r->id);
  }
  const Coverage& cov = env.coverage;
  // The lists are compared as vectors, so the right ids in another order fail as well. All of
  // these mismatches give the same Metadata error, without saying which one it was.
  if (cov.registry_requirement_ids != ids_of(all) ||
      cov.jsonrpc_requirement_ids != ids_of(registry->requirements(RequirementScope::JsonRpc)) ||
      cov.not_exported_requirement_ids != not_exported || cov.observation != "NOT_RUN" ||
      env.provenance.source_path != kProbeSourcePath || env.provenance.source_sha256 != kProbeSourceSha256 ||
      env.provenance.probe != "DM-SERIAL-004") {
    return unexpected(CatalogueError{CatalogueError::Kind::Metadata, {}});
  }
  return env;
}

// Parsing serves only as a check; the embedded text is returned as it stands, not written out
// again from the parsed form.
Result<std::string, CatalogueError> catalogue_json() {
  if (auto ok = parse_catalogue(kCatalogueDocument); !ok) return unexpected(std::move(ok.error()));
  return std::string(kCatalogueDocument);
}

Result<std::string, CatalogueError> catalogue_sha256() {
  if (auto ok = parse_catalogue(kCatalogueDocument); !ok) return unexpected(std::move(ok.error()));
  // The digest covers the same bytes that catalogue_json returns, so a caller can hash that text
  // and compare. Even a whitespace change in the document alters it.
  return core::sha256_hex(kCatalogueDocument);
}

}  // namespace verided::a2a::conformance
