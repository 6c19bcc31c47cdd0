/*
 * Binds the trust project object to Python: creating or loading one, passing its signing key in
 * and out, recording decisions and milestones, asking for verdicts and reading its names. A
 * project lives in a ProjectCell behind a shared pointer, next to the mutex that guards it. create
 * and load build that cell, and each function here that takes self locks the mutex before it
 * touches the project. Native errors pass through raised and return as an ErrorValue. A loaded
 * project needs its key set or resolved before it can write. The class table at the end joins
 * these functions with those of two sibling namespaces.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/dravel_project_ops.hpp"
#include "bindings/python/dravel/dravel_project_shadow.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/enum_text.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "dravel/delegation.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"
#include "dravel/strict_enforcer.hpp"

namespace verided::py::dravel {

namespace dravel_project_ops {

namespace native = ::verided::dravel;

// The cell is made first and the project moved in afterwards, since the mutex beside it can be
// neither copied nor moved. Copies of the returned PyTrustProject share this one cell, so they see
// the same project and the same lock. The const self in the functions below does not make the
// project read-only: constness stops at the shared pointer.
PyTrustProject wrap(native::TrustProject project) {
  auto cell = std::make_shared<ProjectCell>();
  cell->project = std::move(project);
  return PyTrustProject{std::move(cell)};
}

// Runs in three steps: unwrap the optional envelope, build the project with the interpreter lock
// released, then turn the result into a Python object or an error. No cell exists until wrap, so
// no mutex is needed while other Python threads run.
std::expected<PyTrustProject, ErrorValue> create(PathArg trust_dir, std::string name, std::string author,
                                                 std::optional<PyConstraintEnvelope> envelope) {
  std::optional<native::ConstraintEnvelope> copy;
  if (envelope) copy = std::move(envelope->envelope);
  // The lambda bounds the release: its result is built first, then unlocked is destroyed and the
  // interpreter lock taken back, so raised and wrap below run with it held. Code inside must not
  // touch Python objects.
  native::DravelResult<native::TrustProject> created = [&] {
    GilRelease unlocked;
    return native::TrustProject::create(trust_dir, std::move(name), std::move(author), std::move(copy));
  }();
  auto project = raised(std::move(created));
  if (!project) return std::unexpected(std::move(project.error()));
  return wrap(std::move(*project));
}

// Uses the same release and wrap pattern as create. Each call makes a new cell, so two objects
// loaded from one directory do not share a mutex; it orders only the calls made through one object
// or its copies.
std::expected<PyTrustProject, ErrorValue> load(PathArg trust_dir) {
  native::DravelResult<native::TrustProject> loaded = [&] {
    GilRelease unlocked;
    return native::TrustProject::load(trust_dir);
  }();
  auto project = raised(std::move(loaded));
  if (!project) return std::unexpected(std::move(project.error()));
  return wrap(std::move(*project));
}

std::expected<void, ErrorValue> set_operational_key_hex(const PyTrustProject& self, std::string hex_key) {
  // The interpreter lock stays held while this waits. A GilRelease added under a guard like this
  // could deadlock: the thread that owns the mutex would wait for the interpreter lock while
  // another thread, holding that, waits for the mutex.
  std::lock_guard<std::mutex> guard(self.cell->lock);
  // The outcome is kept in bound instead of being returned at once, so that the wipe of this
  // function's own copy of the key runs after a refused key as well as an accepted one.
  auto bound = raised(self.cell->project.set_operational_key_hex(hex_key));
  core::secure_wipe(hex_key);
  return bound;
}

// Checks the two texts that can be refused, builds the whole record, and only then locks the
// project to write it. A call with just the required arguments, such as ("Use SQLite", "Small
// footprint", "architecture"), arrives with no confidence, four empty optionals, "standard" and
// "public".
std::expected<std::string, ErrorValue> record_decision(
    const PyTrustProject& self, std::string decision, std::string rationale, std::string decision_type,
    std::optional<double> confidence, std::optional<std::vector<std::string>> alternatives,
    std::optional<std::vector<std::string>> risks, std::optional<std::vector<std::string>> related_decisions,
    std::optional<std::vector<std::string>> evidence, std::string review_requirement, std::string confidentiality) {
  // The review text is parsed first, so when both texts are wrong the caller hears about this one.
  // Either error returns before the lock is taken and leaves nothing recorded.
  auto review = raised_as_value_error(enum_from_python_text<native::ReviewRequirement>(review_requirement));
  if (!review) return std::unexpected(std::move(review.error()));
  // An unknown level is refused: recording it as Public would export it in public bundles.
  auto level = raised_as_value_error(confidentiality_from_python_text(confidentiality));
  if (!level) return std::unexpected(std::move(level.error()));
  // An omitted list and an empty one give the same record, since value_or turns None into an empty
  // vector. The decision type has no error branch here, unlike the two levels. The time is read
  // before the lock is taken, so it marks when the record was built, not when it was written.
  const native::DecisionRecord record = native::DecisionRecord::create(
      std::move(decision), std::move(rationale), decision_type_from_python_text(decision_type), confidence,
      alternatives.value_or(std::vector<std::string>{}), risks.value_or(std::vector<std::string>{}),
      related_decisions.value_or(std::vector<std::string>{}), evidence.value_or(std::vector<std::string>{}), current_utc(),
      *review, *level);
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->project.record_decision(record));
}

std::expected<std::string, ErrorValue> record_milestone(const PyTrustProject& self, std::string version,
                                                        std::string description, std::optional<PathArg> file_path) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  std::optional<std::filesystem::path> path;
  if (file_path) path = std::filesystem::path(file_path->value);
  return raised(self.cell->project.record_milestone(std::move(version), std::move(description), path));
}

// Judges the action with an enforcer built from the envelope for this one call, so no enforcer
// object carries over to the next. shadow_check differs: it asks the objects the project keeps.
std::expected<std::string, ErrorValue> check(const PyTrustProject& self, std::string action,
                                             std::optional<std::string> resource_path,
                                             std::optional<std::string> channel, std::optional<AmountArg> estimated_cost) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  const native::TrustProject& project = self.cell->project;
  // Without an envelope there is nothing to enforce and the action passes. An envelope that
  // StrictEnforcer refuses is a different case: it returns an error below and gives no verdict.
  if (!project.envelope) return std::string("auto_approved");
  auto enforcer = raised(native::StrictEnforcer::create(*project.envelope));
  if (!enforcer) return std::unexpected(std::move(enforcer.error()));
  // The context is filled by position, channel first and resource_path second, the reverse of the
  // parameter order. Both are optional strings, so swapping them would still compile and would
  // judge a path as a channel.
  const native::EnforcementContext context{std::move(channel), std::move(resource_path), estimated_cost};
  return std::string(native::verdict_name(enforcer->check(action, context)));
}

// Tries its sources in a fixed order: an active shadow, then the project's enforcer, then the
// literal "auto_approved". With both a shadow and an enforcer present, only the shadow is asked.
// No step builds an enforcer, so unlike check this has no error to return.
std::string shadow_check(const PyTrustProject& self, std::string action, std::optional<std::string> resource_path,
                         std::optional<std::string> channel, std::optional<AmountArg> estimated_cost) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  // The reference is mutable, unlike the one in check: evaluating a shadow also stores the
  // candidate's verdict, which shadow_report later draws on.
  native::TrustProject& project = self.cell->project;
  const native::EnforcementContext context{std::move(channel), std::move(resource_path), estimated_cost};
  if (project.shadow) return std::string(native::verdict_name(project.shadow->evaluate(action, context)));
  if (project.enforcer) return std::string(native::verdict_name(project.enforcer->check(action, context)));
  return "auto_approved";
}

// The key text is wiped as soon as Python holds its own copy.
std::expected<PyRef, ErrorValue> export_operational_key_hex(const PyTrustProject& self) {
  // Declared outside the block so the key outlives the guard: the mutex covers only the copy out
  // of the project, and the Python string is made after it is released.
  std::optional<std::string> key;
  {
    std::lock_guard<std::mutex> guard(self.cell->lock);
    key = self.cell->project.export_operational_key_hex();
  }
  // A project with no key to hand out is an ordinary answer, not an error. Nothing was copied on
  // this path, so nothing needs wiping.
  if (!key) return PyRef::borrow(Py_None);
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(key->data(), static_cast<Py_ssize_t>(key->size())));
  // Comes before the null check so that the native copy is cleared even when Python fails to
  // allocate the string. It must also stay after the string is made, which reads from this buffer.
  core::secure_wipe(*key);
  if (!text) return std::unexpected(pending_error());
  return text;
}

// Has three outcomes: true for a key that was bound, false for none injected, and an error for one
// that was refused. Callers must not take false for success, because the call then bound no key.
std::expected<bool, ErrorValue> resolve_operational_key_from_env(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return raised(self.cell->project.resolve_operational_key_from_env());
}

// A path need not be UTF-8; Python gets its display text.
std::string path_text(const std::filesystem::path& path) { return core::utf8::replace_invalid(path.string()); }

std::optional<std::string> legacy_operational_key_path(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  auto path = self.cell->project.legacy_operational_key_path();
  if (!path) return std::nullopt;
  return path_text(*path);
}

// Returns text built while the lock is held, so it stays valid whatever another thread then does
// to the project. The two manifest getters below copy their strings in the same way.
std::string trust_dir(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return path_text(self.cell->project.trust_dir);
}

std::string project_name(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->project.manifest.project_name;
}

std::string author(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  return self.cell->project.manifest.author;
}

// Reads the fields directly instead of calling trust_dir, project_name and author: each of those
// locks the same std::mutex, and locking it again from the thread that holds it is undefined
// behaviour. One guard also means the three values belong to the same moment.
std::string project_repr(const PyTrustProject& self) {
  std::lock_guard<std::mutex> guard(self.cell->lock);
  const native::TrustProject& project = self.cell->project;
  return fmt::format("TrustProject(dir='{}', name='{}', author='{}')", path_text(project.trust_dir),
                     project.manifest.project_name, project.manifest.author);
}

// This and the constants below are the help texts Python shows, handed to the class table in
// define. Callers rely on what they state, so a change of behaviour above needs its text changed
// too.
constexpr const char* kClassDoc =
    "A trust project backed by a directory on disk.\n\n"
    "Wraps the native trust project, which uses a dual-lock pattern for thread safety and\n"
    "cross-process safety: all mutating methods are serialized through an in-process mutex and a file lock.\n\n"
    "Example:\n"
    "    >>> from verided._verided import TrustProject\n"
    "    >>> project = TrustProject.create(\"/tmp/my-project\", \"My Project\", \"alice\")\n"
    "    >>> project.record_decision(\"Use SQLite\", \"Small footprint\", \"architecture\")\n"
    "    >>> report = project.verify()\n"
    "    >>> assert report.is_valid\n";

constexpr const char* kCreateDoc =
    "Create a new trust project.\n\n"
    "**Capture the operational key before this object is dropped.**\n\n"
    "The new project's operational private key lives only inside the returned object and is never written\n"
    "to disk. Dropping the object without calling export_operational_key_hex() loses it permanently: every\n"
    "write method then fails closed and set_operational_key_hex() demands a value nobody holds. There is no\n"
    "rotate or re-key path.\n\n"
    "Args:\n"
    "    trust_dir: Path to the trust project directory (must not exist).\n"
    "    name: Human-readable project name.\n"
    "    author: Identity of the project creator.\n"
    "    envelope: Optional constraint envelope for enforcement.\n\n"
    "Returns:\n"
    "    A new TrustProject instance.";

constexpr const char* kLoadDoc =
    "Load an existing trust project from disk.\n\n"
    "When the host process is launched with DRAVEL_TRUST_DIR set, the path is bounded by that root's subtree.\n"
    "Reads are bounded by the subtree because a read discloses nothing the caller cannot read\n"
    "directly anyway; the signing boundary is the exact project, applied when the operational key is handed\n"
    "back (see set_operational_key_hex() and resolve_operational_key_from_env()).\n\n"
    "Raises:\n"
    "    RuntimeError: If the directory is outside the configured DRAVEL_TRUST_DIR root, or cannot be loaded.";

// The six write methods named here are listed again in kExportKeyDoc; a new method that needs the
// signing key belongs in both lists.
constexpr const char* kSetKeyDoc =
    "Supply the OPERATIONAL signing key from its 64-character hex encoding.\n\n"
    "A project returned by load() holds no signing key, so every write method (record_decision,\n"
    "record_milestone, transition_posture, enable_shadow, shadow_promote, disable_shadow) fails closed until\n"
    "the key is handed back. The key must match the project's genesis-bound operational verifying key. The\n"
    "hand-back requires DRAVEL_TRUST_DIR naming the exact project directory (a lookalike nested inside the\n"
    "root is refused) and DRAVEL_AUTHORITY_PUBKEY (or a project created with a constraint envelope), so that\n"
    "something outside the store vouches for the operational public key.\n\n"
    "Args:\n"
    "    hex_key: 64 hex characters (32 bytes).\n\n"
    "Raises:\n"
    "    RuntimeError: If the key is malformed, does not match, or a boundary is unmet.\n"
    "        The offending value is never echoed -- it is key material.";

// States no defaults: those stand in the class table, where review_requirement is "standard" and
// confidentiality is "public".
constexpr const char* kRecordDecisionDoc =
    "Record a decision with an audit anchor.\n\n"
    "Args:\n"
    "    decision: The decision that was made.\n"
    "    rationale: Reason for the decision.\n"
    "    decision_type: Classification (e.g. \"architecture\", \"security\").\n"
    "    confidence: Optional confidence level (0.0 to 1.0).\n"
    "    alternatives: Alternative options considered.\n"
    "    risks: Known risks.\n"
    "    related_decisions: IDs of related decisions.\n"
    "    evidence: Supporting evidence references.\n"
    "    review_requirement: Review level (\"quick\", \"standard\" or \"full\").\n"
    "    confidentiality: Confidentiality level (\"public\", \"restricted\", \"confidential\", \"secret\", \"top_secret\").\n\n"
    "Returns:\n"
    "    The anchor ID string.";

constexpr const char* kRecordMilestoneDoc =
    "Record a milestone with an audit anchor.\n\n"
    "Args:\n"
    "    version: Version string (e.g. \"1.0.0\").\n"
    "    description: What was achieved.\n"
    "    file_path: Optional file to hash and reference.\n\n"
    "Returns:\n"
    "    The anchor ID string.";

constexpr const char* kShadowCheckDoc =
    "Evaluate an action using the shadow enforcer (or regular enforcer).\n\n"
    "When shadow mode is active, both the production and the candidate envelope judge the action; the\n"
    "production verdict is returned and the candidate verdict is recorded for analysis via shadow_report().\n"
    "Otherwise the regular enforcer judges it; with no enforcer configured the result is \"auto_approved\".\n\n"
    "Args:\n"
    "    action: The action name.\n"
    "    resource_path: Optional file or resource path.\n"
    "    channel: Optional communication channel.\n"
    "    estimated_cost: Optional estimated cost for financial constraints.\n\n"
    "Returns:\n"
    "    The production verdict string.";

// Of the four words listed, check writes only "auto_approved" itself; otherwise the text is
// whatever verdict_name gives, so a verdict renamed there must be renamed here.
constexpr const char* kCheckDoc =
    "Check an action against the constraint enforcer.\n\n"
    "Args:\n"
    "    action: The action name (e.g. \"deploy\", \"record_decision\").\n"
    "    resource_path: Optional file or resource path.\n"
    "    channel: Optional communication channel.\n"
    "    estimated_cost: Optional estimated cost for financial constraints.\n\n"
    "Returns:\n"
    "    The verdict string: \"auto_approved\", \"flagged\", \"held\" or \"blocked\".";

constexpr const char* kExportKeyDoc =
    "Hand back the OPERATIONAL private signing key of a JUST-CREATED project.\n\n"
    "Creation is the only moment this key exists. It is never written to disk, so a loaded project can\n"
    "never produce it, and a caller that drops the created object without calling this has permanently\n"
    "lost the ability to sign into the directory: record_decision, record_milestone, transition_posture,\n"
    "enable_shadow, shadow_promote and disable_shadow then fail closed, and set_operational_key_hex()\n"
    "demands a value nobody holds. Call it immediately after create().\n\n"
    "Security:\n"
    "    The return value is the signing key. Route it to a secrets manager or a file readable only by its\n"
    "    owner; never log it, print it to a shared terminal or commit it. The native buffer is zeroed on the\n"
    "    way out and the value copied straight into the Python string, but the Python string itself cannot\n"
    "    be wiped and survives until the interpreter reclaims it.\n\n"
    "Returns:\n"
    "    The 64-character hex key, or None when this object did not mint the key (it was loaded, whether or\n"
    "    not it was later armed with a supplied key). None is the normal answer on a loaded project, and\n"
    "    arming does not re-open the export.";

constexpr const char* kResolveKeyDoc =
    "Supply the OPERATIONAL signing key from the launch-injected pin.\n\n"
    "Reads DRAVEL_OPERATIONAL_KEY (hex) or, when that is unset or empty, loads the key from the file named\n"
    "by DRAVEL_OPERATIONAL_KEY_FILE: the counterpart of set_operational_key_hex() for processes whose\n"
    "supervisor injects the key at launch. The same boundary conditions apply (DRAVEL_TRUST_DIR naming the\n"
    "exact project, and an out-of-band attestation of its operational identity), checked only when a key\n"
    "is actually injected.\n\n"
    "Returns:\n"
    "    True if a key was resolved and bound, False if nothing was injected. False is no fallback: the\n"
    "    project stays fail-closed.\n\n"
    "Raises:\n"
    "    RuntimeError: If a key is injected but is malformed, insufficiently protected on disk, does not\n"
    "        match the project's operational verifying key, or a boundary is unmet.";

constexpr const char* kLegacyKeyDoc =
    "Path of a legacy operational private key still sitting in the trust directory.\n\n"
    "The key file keys/private.key of projects created before the key was evicted from the directory is no\n"
    "longer written or read, but it is not deleted. While it remains, anyone who can read the trust\n"
    "directory holds a key whose signatures the project's verifier accepts. Loading a project only logs a\n"
    "warning about it, which a host without a log subscriber never sees: surface the migration, capture the\n"
    "key out-of-band and delete the file.\n\n"
    "Returns:\n"
    "    The path as a string, or None when the directory is clean.";

constexpr const char* kTrustDirDoc =
    "Get the trust directory path.\n\n"
    "Returns:\n"
    "    The trust directory as a string.";

constexpr const char* kProjectNameDoc =
    "Get the project name from the manifest.\n\n"
    "Returns:\n"
    "    The project name string.";

constexpr const char* kAuthorDoc =
    "Get the project author from the manifest.\n\n"
    "Returns:\n"
    "    The author string.";

}  // namespace dravel_project_ops


}  // namespace verided::py::dravel

namespace verided::py {

// Builds the Python class from the functions above and from project_ops and project_shadow. The
// using directive lets the table name this file's own functions without a prefix, while those of
// the other two namespaces stay qualified.
ClassDef<dravel::PyTrustProject> PyClass<dravel::PyTrustProject>::define() {
  using namespace dravel::dravel_project_ops;
  // Argument names stand in the order of the C++ parameters, with self left out; create and load
  // are static because they make the object. An argument that defaults to none is paired with a
  // std::optional parameter. In the lists for check and shadow_check, swapping resource_path and
  // channel would cross two optional strings without a type error.
  return ClassDef<dravel::PyTrustProject>("TrustProject", kClassDoc)
      .static_method<&create>("create", kCreateDoc, {"trust_dir", "name", "author", arg("envelope", none)})
      .static_method<&load>("load", kLoadDoc, {"trust_dir"})
      .method<&export_operational_key_hex>("export_operational_key_hex", kExportKeyDoc)
      .method<&set_operational_key_hex>("set_operational_key_hex", kSetKeyDoc, {"hex_key"})
      .method<&resolve_operational_key_from_env>("resolve_operational_key_from_env", kResolveKeyDoc)
      .method<&record_decision>("record_decision", kRecordDecisionDoc,
                                {"decision", "rationale", "decision_type", arg("confidence", none),
                                 arg("alternatives", none), arg("risks", none), arg("related_decisions", none),
                                 arg("evidence", none), arg("review_requirement", "standard"),
                                 arg("confidentiality", "public")})
      .method<&record_milestone>("record_milestone", kRecordMilestoneDoc,
                                 {"version", "description", arg("file_path", none)})
      .method<&dravel::project_ops::verify>("verify", dravel::project_ops::kVerifyDoc)
      .method<&check>("check", kCheckDoc,
                      {"action", arg("resource_path", none), arg("channel", none), arg("estimated_cost", none)})
      .method<&dravel::project_ops::repair>("repair", dravel::project_ops::kRepairDoc, {arg("dry_run", false)})
      .method<&dravel::project_ops::posture>("posture", dravel::project_ops::kPostureDoc)
      .method<&dravel::project_ops::transition_posture>("transition_posture",
                                                         dravel::project_ops::kTransitionPostureDoc,
                                                         {"target", "reason"})
      .method<&trust_dir>("trust_dir", kTrustDirDoc)
      .method<&legacy_operational_key_path>("legacy_operational_key_path", kLegacyKeyDoc)
      .method<&project_name>("project_name", kProjectNameDoc)
      .method<&author>("author", kAuthorDoc)
      .method<&dravel::project_shadow::enable_shadow>("enable_shadow", dravel::project_shadow::kEnableShadowDoc,
                                                      {"candidate_envelope"})
      .method<&dravel::project_shadow::disable_shadow>("disable_shadow", dravel::project_shadow::kDisableShadowDoc)
      .method<&dravel::project_shadow::is_shadow_active>("is_shadow_active",
                                                         dravel::project_shadow::kIsShadowActiveDoc)
      .method<&shadow_check>("shadow_check", kShadowCheckDoc,
                             {"action", arg("resource_path", none), arg("channel", none), arg("estimated_cost", none)})
      .method<&dravel::project_shadow::shadow_report>("shadow_report", dravel::project_shadow::kShadowReportDoc)
      .method<&dravel::project_ops::shadow_promote>("shadow_promote", dravel::project_ops::kShadowPromoteDoc)
      .method<&dravel::project_shadow::shadow_records>("shadow_records", dravel::project_shadow::kShadowRecordsDoc)
      .repr<&project_repr>();
}

}  // namespace verided::py
