/*
 * Turns the native audit log and its value types into Python classes. Small functions in the
 * unnamed namespace unwrap the Python-side arguments, call the native log and wrap the results
 * again; the define() functions at the end give them their Python names. The state that changes is
 * the log inside PyAuditLog: append, retention and legal holds modify it, while lookups, chain
 * walks and reports only read it. Failures travel back as an ErrorValue, made by value_error for a
 * bad argument or by pending_error when a Python exception is already set.
 */
#include "bindings/python/audit/audit_log.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "core/time.hpp"

namespace verided::py::audit {

namespace {

using Kind = infra::AuditEventType::Kind;

// Maps the exact Python spelling to the native kind and is read by make_event_type(). A kind
// missing here would silently become a custom type when made by name, so a new built-in has to be
// added here and in the class text of AuditEventType.
constexpr std::pair<const char*, Kind> kBuiltIns[] = {
    {"WorkflowStarted", Kind::WorkflowStarted}, {"WorkflowCompleted", Kind::WorkflowCompleted},
    {"WorkflowFailed", Kind::WorkflowFailed},   {"NodeStarted", Kind::NodeStarted},
    {"NodeCompleted", Kind::NodeCompleted},     {"NodeFailed", Kind::NodeFailed},
    {"AccessGranted", Kind::AccessGranted},     {"AccessDenied", Kind::AccessDenied},
    {"ConfigChanged", Kind::ConfigChanged},     {"ResourceCreated", Kind::ResourceCreated},
    {"ResourceDeleted", Kind::ResourceDeleted},
};

// Shown to Python users as the class text. The hashes are computed by the native log, not here, so
// this description has to follow that code.
constexpr const char kLogDoc[] =
    "Append-only, hash-chained audit log.\n"
    "\n"
    "Each appended entry receives a SHA-256 hash computed from its core fields and the hash\n"
    "of the immediately preceding entry, forming a tamper-evident chain. The log has no\n"
    "clear, delete or update methods: entries leave it only through ``apply_retention``,\n"
    "which never removes an entry covered by a legal hold.\n"
    "\n"
    "The hash pre-image is fixed: \"seq:prev_hash:timestamp:event_type:actor:action:resource:\n"
    "outcome:k=v;k=v\" (timestamp in RFC 3339 UTC, metadata sorted by key). Chains written\n"
    "by earlier versions verify only while it stays unchanged, so it is kept exactly as is.\n"
    "\n"
    "``verify_chain`` walks positions of the current list; once retention has removed\n"
    "entries, the walk reports the break where a removed predecessor's hash is missing.";

// The three status words are repeated from verdict_status(); callers compare against them, so text
// and function have to change together.
constexpr const char kVerdictDoc[] =
    "Verdict of a hash-chain walk over an AuditLog.\n"
    "\n"
    "``status`` is one of exactly three strings, never None:\n"
    "\n"
    "- \"verified\": the walk ran end to end and every link held (``is_verified`` True,\n"
    "  ``entries_checked`` the entries walked);\n"
    "- \"failed\": the walk ran and a link did not hold (``entries_checked`` the entries before\n"
    "  the break);\n"
    "- \"not_determined\": nothing was walked, so nothing was verified (``entries_checked``\n"
    "  None).\n"
    "\n"
    "\"not_determined\" is not a tamper finding; an empty log is the usual cause. It says the\n"
    "control did not run, and it exists so that an emptied audit log cannot produce a\n"
    "chain-verified compliance report. The truth value of a verdict is ``is_verified``.\n"
    "\n"
    "``valid`` is deprecated, not absent: it was once removed when the type gained its third\n"
    "state, and reading it then raised AttributeError, which a fail-closed caller wrapping an\n"
    "integrity check in try/except turned into a verification failure; it is back for one\n"
    "minor version as a deprecated alias of ``is_verified`` and is to be removed in a later release.";

// Entries, holds and reports all format their times through this function, so Python sees one time
// format throughout.
std::string time_text(infra::AuditTime t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

// ---- AuditEventType

PyAuditEventType make_event_type(std::string name) {
  // A linear scan with an exact, case-sensitive comparison: "NodeFailed" finds the built-in kind,
  // while "nodefailed" matches nothing and falls through to a custom type.
  for (const auto& [text, kind] : kBuiltIns)
    if (name == text) return PyAuditEventType{kind};
  // The name is moved only after the loop has finished comparing it. An unknown name is not an
  // error, so a misspelt built-in name gives a custom type.
  return PyAuditEventType{infra::AuditEventType::custom(std::move(name))};
}
PyAuditEventType custom_event_type(std::string name) {
  // Skips the table on purpose: custom("NodeFailed") makes a custom type that carries that name,
  // whereas the constructor would return the built-in kind.
  return PyAuditEventType{infra::AuditEventType::custom(std::move(name))};
}
// Gives the display text of the type, which is not bound to be the text the constructor was given:
// a custom type shows its name in a wrapped form.
std::string event_type_name(const PyAuditEventType& t) { return t.type.as_str(); }
std::string event_type_repr(const PyAuditEventType& t) { return fmt::format("AuditEventType({})", t.type.as_str()); }

// ---- AuditRetentionAction

std::expected<PyAuditRetentionAction, ErrorValue> make_action(std::string action) {
  // Only these two lower-case words are accepted; "Archive" or an empty string ends in the
  // ValueError below.
  if (action == "archive") return PyAuditRetentionAction{infra::AuditRetentionAction::Archive};
  if (action == "delete") return PyAuditRetentionAction{infra::AuditRetentionAction::Delete};
  // The rejected text is quoted through string_debug, so that blanks or control characters in it
  // can be seen in the message.
  return std::unexpected(value_error(fmt::format("retention action must be 'archive' or 'delete', got {}",
                                                 core::text_forms::string_debug(action))));
}
// The words come from the same native function that the policy's repr uses, so both spell the
// action alike.
std::string action_name(const PyAuditRetentionAction& a) { return std::string(infra::retention_action_text(a.action)); }
std::string action_repr(const PyAuditRetentionAction& a) {
  return fmt::format("RetentionAction({})", infra::retention_action_text(a.action));
}

// ---- AuditRetentionPolicy

std::expected<PyAuditRetentionPolicy, ErrorValue> make_policy(PyAuditEventType event_type, AmountArg max_age_secs,
                                                              PyAuditRetentionAction action) {
  // Converts the age before the policy is built, so no policy exists with an age that failed the
  // check. The second argument names the Python parameter for the error.
  auto age = workflow::checked_duration(max_age_secs, "max_age_secs");
  // Keeps the error made by the check instead of wrapping it in a new one.
  if (!age) return std::unexpected(std::move(age.error()));
  // The age is stored as whole seconds and a rest in nanoseconds: 1.5 seconds becomes 1 and
  // 500000000.
  return PyAuditRetentionPolicy{
      infra::AuditRetentionPolicy{std::move(event_type.type), infra::AuditMaxAge{age->seconds, age->nanos}, action.action}};
}
// Wraps the native type again, so Python gets an AuditEventType and not just its name.
PyAuditEventType policy_event_type(const PyAuditRetentionPolicy& p) { return PyAuditEventType{p.policy.event_type}; }
double policy_max_age(const PyAuditRetentionPolicy& p) {
  // Joins the two parts again: 2 seconds and 250000000 nanoseconds give 0.25 + 2 = 2.25. A double
  // has 53 significant bits, so a very long age can lose its last nanoseconds here; the stored
  // policy keeps them.
  return static_cast<double>(p.policy.max_age.nanos) / 1e9 + static_cast<double>(p.policy.max_age.secs);
}
PyAuditRetentionAction policy_action(const PyAuditRetentionPolicy& p) { return PyAuditRetentionAction{p.policy.action}; }
std::string policy_repr(const PyAuditRetentionPolicy& p) {
  // Uses the joined age from policy_max_age(), so repr and the max_age_secs getter show the same
  // number.
  return fmt::format("RetentionPolicy(event_type={}, max_age_secs={}, action={})", p.policy.event_type.as_str(),
                     core::text_forms::float_display(policy_max_age(p)), infra::retention_action_text(p.policy.action));
}

// ---- LegalHold

PyLegalHold make_hold(std::string hold_id, std::string reason, std::uint64_t start_seq, std::uint64_t end_seq) {
  // The creation time is taken when Python constructs the hold, not when the hold is added to a
  // log. The cast fixes the unit to nanoseconds, because the tick of system_clock differs between
  // standard libraries.
  return PyLegalHold{infra::LegalHold{std::move(hold_id), std::move(reason), start_seq, end_seq,
                                     std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now())}};
}
// The same text is the key for remove_legal_hold(), so a caller can read it from a listed hold and
// pass it back.
std::string hold_id(const PyLegalHold& h) { return h.hold.hold_id; }
std::string hold_reason(const PyLegalHold& h) { return h.hold.reason; }
std::uint64_t hold_start(const PyLegalHold& h) { return h.hold.start_seq; }
std::uint64_t hold_end(const PyLegalHold& h) { return h.hold.end_seq; }
std::string hold_created(const PyLegalHold& h) { return time_text(h.hold.created_at); }
std::string hold_repr(const PyLegalHold& h) {
  // Shows the two bounds as a pair but leaves out the creation time.
  return fmt::format("LegalHold(id={}, range=({}, {}), reason={})", h.hold.hold_id, h.hold.start_seq, h.hold.end_seq,
                     h.hold.reason);
}

// ---- AuditEntry

std::uint64_t entry_seq(const PyAuditEntry& e) { return e.entry.sequence_number; }
std::string entry_timestamp(const PyAuditEntry& e) { return time_text(e.entry.timestamp); }
// Wraps the type in the class that policies also use, so an entry's type can be passed straight to
// a new AuditRetentionPolicy.
PyAuditEventType entry_type(const PyAuditEntry& e) { return PyAuditEventType{e.entry.event_type}; }
std::string entry_actor(const PyAuditEntry& e) { return e.entry.actor; }
std::string entry_action(const PyAuditEntry& e) { return e.entry.action; }
std::string entry_resource(const PyAuditEntry& e) { return e.entry.resource; }
std::string entry_outcome(const PyAuditEntry& e) { return e.entry.outcome; }
// A std::map is ordered by key, so the order does not depend on how the caller filled the dict
// passed to append().
std::map<std::string, std::string> entry_metadata(const PyAuditEntry& e) { return e.entry.metadata; }
// Together with entry_hash() this lets a Python caller follow the links: an entry's prev_hash
// refers to the hash of the entry appended before it.
std::string entry_prev_hash(const PyAuditEntry& e) { return e.entry.prev_hash; }
std::string entry_hash(const PyAuditEntry& e) { return e.entry.hash; }
std::string entry_repr(const PyAuditEntry& e) {
  // A short form for logs and debugging: action, outcome, metadata and both hashes are left out.
  return fmt::format("AuditEntry(seq={}, type={}, actor={}, resource={})", e.entry.sequence_number,
                     e.entry.event_type.as_str(), e.entry.actor, e.entry.resource);
}

// ---- ChainVerificationResult

std::string verdict_status(const PyChainVerificationResult& v) {
  // The verdict is a variant and is tested by alternative. Whatever is neither verified nor failed
  // falls through to "not_determined", so an unexpected state can never read as verified.
  if (std::holds_alternative<infra::ChainVerified>(v.verdict)) return "verified";
  if (std::holds_alternative<infra::ChainFailed>(v.verdict)) return "failed";
  return "not_determined";
}
bool verdict_verified(const PyChainVerificationResult& v) {
  // The single test behind is_verified, the truth value and the deprecated valid. Changing it
  // changes all three.
  return std::holds_alternative<infra::ChainVerified>(v.verdict);
}
bool verdict_not_determined(const PyChainVerificationResult& v) {
  // Separates a walk that did not happen from one that failed; is_verified is false for both.
  return std::holds_alternative<infra::ChainNotDetermined>(v.verdict);
}
std::optional<std::uint64_t> verdict_checked(const PyChainVerificationResult& v) {
  // Both outcomes of a real walk carry a count. For a failed walk it is smaller than the length
  // walked, because it stops counting at the break.
  if (auto* ok = std::get_if<infra::ChainVerified>(&v.verdict)) return ok->entries_checked;
  if (auto* bad = std::get_if<infra::ChainFailed>(&v.verdict)) return bad->entries_checked;
  // None instead of 0, so that a walk that did not happen cannot be mistaken for a count.
  return std::nullopt;
}
std::optional<std::uint64_t> verdict_first_invalid(const PyChainVerificationResult& v) {
  // Only a failed verdict has a broken entry to point at. None therefore covers both verified and
  // not walked, so it must not be read as success.
  if (auto* bad = std::get_if<infra::ChainFailed>(&v.verdict)) return bad->first_invalid_sequence;
  return std::nullopt;
}
std::optional<std::string> verdict_error(const PyChainVerificationResult& v) {
  // Follows the same rule as first_invalid_sequence: both are set for a failed verdict and both
  // are None otherwise.
  if (auto* bad = std::get_if<infra::ChainFailed>(&v.verdict)) return bad->error_message;
  return std::nullopt;
}
// A getter that can fail: it issues the warning first and gives the value only if the warning did
// not turn into an exception. Each read builds the text again, as it depends on the verdict.
std::expected<bool, ErrorValue> verdict_valid(const PyChainVerificationResult& v) {
  std::string text =
      "ChainVerificationResult.valid is deprecated and will be removed in a later release; use `.is_verified` and handle "
      "`.status == 'not_determined'`. `valid` was removed outright when this type gained its third state, and "
      "reading it raised AttributeError; it is restored for one minor cycle because a fail-closed caller wrapping "
      "an integrity check in try/except turned that AttributeError into a verification failure. `.valid` "
      "returns exactly `.is_verified`, so it never reads as verified for a chain that was not walked.";
  // The longer text is added only for a chain that was not walked, where a plain False could be
  // taken for a sign of tampering.
  if (verdict_not_determined(v))
    text +=
        " This verdict's status is 'not_determined': NOTHING WAS WALKED, so `valid` returns False because an "
        "unwalked chain is not a verified one - this is NOT evidence of tampering, it is the control reporting that "
        "it did not run. Read `status` or `is_not_determined` to tell the two apart.";
  // Python can be set to raise warnings as errors. In that case an exception is already pending,
  // and it has to be passed on instead of returning a value on top of it.
  if (!warn_deprecated(text)) return std::unexpected(pending_error());
  // Reuses the test behind is_verified, so the alias cannot drift from it.
  return verdict_verified(v);
}
// The truth value: `bool(verdict)` is `is_verified` (a length of 1 or 0), so that
// `if log.verify_chain():` never passes for a failed or unwalked chain.
bool verdict_truth(const PyChainVerificationResult& v) { return verdict_verified(v); }
// The count is shown only if there is one: three entries that hold give
// ChainVerificationResult(status=verified, entries_checked=3), an unwalked chain gives
// ChainVerificationResult(status=not_determined).
std::string verdict_repr(const PyChainVerificationResult& v) {
  auto checked = verdict_checked(v);
  if (!checked) return fmt::format("ChainVerificationResult(status={})", verdict_status(v));
  return fmt::format("ChainVerificationResult(status={}, entries_checked={})", verdict_status(v), *checked);
}

// ---- AuditComplianceReport

PyObject* counts_to_dict(const std::map<std::string, std::uint64_t>& counts) {
  // The result is held by a PyRef while it is filled, so each early return releases the half-built
  // dict.
  PyRef dict = PyRef::steal(PyDict_New());
  // PyDict_New has set the Python error already, so returning null is enough.
  if (!dict) return nullptr;
  for (const auto& [k, n] : counts) {
    PyRef key = PyRef::steal(ToPython<std::string>::convert(k));
    // The unsigned conversion covers the whole range of a 64-bit count; a signed one would turn
    // counts above the signed maximum negative.
    PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(n));
    // Key and value are checked before use because each conversion can fail by itself.
    // PyDict_SetItem takes its own references, so the two PyRefs still release theirs at the end
    // of each round.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  // Gives up ownership without lowering the reference count; the caller has to take it over, as
  // report_events() and report_actors() do with steal.
  return dict.release();
}
std::string report_generated(const PyAuditComplianceReport& r) { return time_text(r.report.generated_at); }
std::string report_start(const PyAuditComplianceReport& r) { return time_text(r.report.period_start); }
std::string report_end(const PyAuditComplianceReport& r) { return time_text(r.report.period_end); }
std::uint64_t report_total(const PyAuditComplianceReport& r) { return r.report.total_entries; }
// Wraps the stored verdict in the class that verify_chain() returns, so Python code can handle
// both in the same way.
PyChainVerificationResult report_chain(const PyAuditComplianceReport& r) {
  return PyChainVerificationResult{r.report.chain_verification};
}
bool report_chain_verified(const PyAuditComplianceReport& r) {
  // Reads the verdict kept in the report and walks nothing, so it tells the state when the report
  // was made and not that of the log now.
  return std::holds_alternative<infra::ChainVerified>(r.report.chain_verification);
}
// If the dict could not be built, the PyRef is empty and the Python error is still pending.
PyRef report_events(const PyAuditComplianceReport& r) { return PyRef::steal(counts_to_dict(r.report.event_summary)); }
PyRef report_actors(const PyAuditComplianceReport& r) { return PyRef::steal(counts_to_dict(r.report.actor_summary)); }
std::uint64_t report_violations(const PyAuditComplianceReport& r) { return r.report.violation_count; }
std::uint64_t report_holds(const PyAuditComplianceReport& r) { return r.report.legal_holds_active; }
std::string report_json(const PyAuditComplianceReport& r) { return r.report.to_json(); }
std::string report_repr(const PyAuditComplianceReport& r) {
  // Takes the status word from verdict_status() instead of naming the states again, so an unwalked
  // chain shows as not_determined here too.
  return fmt::format("ComplianceReport(total_entries={}, chain_status={}, violations={})", r.report.total_entries,
                     verdict_status(PyChainVerificationResult{r.report.chain_verification}),
                     r.report.violation_count);
}

// ---- AuditLog

PyAuditLog make_log() { return PyAuditLog{}; }

// Checks and converts all metadata before it touches the log, so a bad value leaves the log as it
// was. This matters because the class offers no way to take a single entry back.
std::expected<PyAuditEntry, ErrorValue> log_append(PyAuditLog& self, const PyAuditEventType& event_type,
                                                   std::string actor, std::string action, std::string resource,
                                                   std::string outcome, PyRef metadata) {
  std::map<std::string, std::string> meta;
  PyObject* m = metadata.get();
  // None is the registered default and leaves the map empty, so append() without metadata and with
  // an empty dict store the same thing.
  if (m != Py_None) {
    // PyDict_Check accepts dict and its subclasses; other mapping types are refused, because
    // PyDict_Next below works on dicts only.
    if (!PyDict_Check(m)) {
      raise_type_mismatch(m, "dict");
      // The note names the argument, since the type error itself only speaks of the value that was
      // found.
      add_note_to_pending("while processing 'metadata'");
      return std::unexpected(pending_error());
    }
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next hands out borrowed references, so key and value must not be released here. The
    // dict must not gain or lose keys while the loop runs.
    while (PyDict_Next(m, &pos, &key, &value)) {
      Loader<std::string> k, v;
      // Stops at the first key or value that is not a string. Numbers are not turned into text for
      // the caller, and the loader has already set the error that pending_error() picks up.
      if (!k.load(key) || !v.load(value)) {
        add_note_to_pending("while processing 'metadata'");
        return std::unexpected(pending_error());
      }
      // If two keys convert to the same text, the later one wins.
      meta.insert_or_assign(std::move(k.value), std::move(v.value));
    }
  }
  // The only step that changes the log, and it comes last. The strings are moved in, so they must
  // not be read after this call.
  const infra::AuditEntry& entry = self.log.append(event_type.type, std::move(actor), std::move(action),
                                                  std::move(resource), std::move(outcome), std::move(meta));
  return PyAuditEntry{entry};
}

std::optional<PyAuditEntry> log_get(const PyAuditLog& self, std::uint64_t sequence_number) {
  // Compared at full 64-bit width before the cast to size_t, so a huge number cannot be cut down
  // to a valid index on a 32-bit platform. With three entries, 0 to 2 pass and 3 gives None.
  if (sequence_number >= self.log.len()) return std::nullopt;
  return PyAuditEntry{*self.log.get(static_cast<std::size_t>(sequence_number))};
}
std::uint64_t log_len(const PyAuditLog& self) { return self.log.len(); }
// The same count as log_len() with another return type: this one serves Python's built-in len(),
// the other the method named len.
std::size_t log_size(const PyAuditLog& self) { return self.log.len(); }
bool log_is_empty(const PyAuditLog& self) { return self.log.is_empty(); }
// Builds a new list on each call, so entries appended later do not show up in a list fetched
// earlier. For just the newest entry, last_entry avoids building it.
std::vector<PyAuditEntry> log_entries(const PyAuditLog& self) {
  std::vector<PyAuditEntry> out;
  out.reserve(self.log.len());
  for (const infra::AuditEntry& e : self.log.entries()) out.push_back(PyAuditEntry{e});
  return out;
}
std::optional<PyAuditEntry> log_last(const PyAuditLog& self) {
  const infra::AuditEntry* last = self.log.last_entry();
  // An empty log has no last entry and gives a null pointer, which has to be caught before the
  // dereference below.
  if (last == nullptr) return std::nullopt;
  return PyAuditEntry{*last};
}
// Walks on each call and keeps no result, so the verdict describes the log at that moment; a later
// append is not covered by it.
PyChainVerificationResult log_verify_chain(const PyAuditLog& self) { return {self.log.verify_chain()}; }
PyChainVerificationResult log_verify_range(const PyAuditLog& self, std::uint64_t start, std::uint64_t end) {
  // The bounds are passed on as they are. What an empty or out-of-range request yields is decided
  // by the native log and arrives as a verdict, not as an exception.
  return {self.log.verify_range(start, end)};
}
// Unwraps the policies, lets the native log remove what they cover and returns the removed
// entries. Nothing here stores those entries elsewhere, so a caller who wants to keep them has to
// use the returned list.
std::vector<PyAuditEntry> log_apply_retention(PyAuditLog& self, std::vector<PyAuditRetentionPolicy> policies) {
  std::vector<infra::AuditRetentionPolicy> core_policies;
  core_policies.reserve(policies.size());
  // The list was passed by value, so its policies can be moved out instead of copied.
  for (auto& p : policies) core_policies.push_back(std::move(p.policy));
  std::vector<PyAuditEntry> out;
  // The removed entries are moved into their wrappers, as the log has given them up by now.
  for (auto& e : self.log.apply_retention(core_policies)) out.push_back(PyAuditEntry{std::move(e)});
  return out;
}
// The hold keeps the creation time it got when it was constructed; adding it does not renew it.
void log_add_hold(PyAuditLog& self, PyLegalHold hold) { self.log.add_legal_hold(std::move(hold.hold)); }
// Returns nothing, so a caller who needs to know whether a hold with this id existed has to look
// at legal_holds() first.
void log_remove_hold(PyAuditLog& self, std::string hold_id) { self.log.remove_legal_hold(hold_id); }
// Like log_entries(), this builds a new list; removing an element from it in Python does not lift
// the hold.
std::vector<PyLegalHold> log_holds(const PyAuditLog& self) {
  std::vector<PyLegalHold> out;
  for (const infra::LegalHold& h : self.log.legal_holds()) out.push_back(PyLegalHold{h});
  return out;
}
std::expected<PyAuditComplianceReport, ErrorValue> log_report(const PyAuditLog& self, std::string start_iso,
                                                              std::string end_iso) {
  // Bounds before or after what the clock holds still take in every entry on that side.
  constexpr auto kBound = core::OutOfRange::Clamp;
  // The start is parsed first, so when both texts are bad the error names start_iso. The
  // leap-second option lets a time that ends in :60 be read instead of refused.
  auto start = core::parse_rfc3339(start_iso, core::LeapSecond::LastInstantOfMinute, kBound);
  if (!start) return std::unexpected(value_error("invalid start_iso timestamp: " + start.error()));
  auto end = core::parse_rfc3339(end_iso, core::LeapSecond::LastInstantOfMinute, kBound);
  // The parser's own reason is added to the message, behind the name of the parameter that caused
  // it.
  if (!end) return std::unexpected(value_error("invalid end_iso timestamp: " + end.error()));
  // Both bounds are brought into the range of the log's clock as the last step before the report
  // is made.
  return PyAuditComplianceReport{
      self.log.generate_report(core::saturate_to_clock(*start), core::saturate_to_clock(*end))};
}
std::string log_repr(const PyAuditLog& self) { return fmt::format("AuditLog(entries={})", self.log.len()); }

}  // namespace

}  // namespace verided::py::audit

namespace verided::py {

// Offers two ways in: the constructor looks the name up among the built-in kinds, while the static
// method always makes a custom type. Equality is registered, so Python code can compare the type
// of an entry with one it made itself.
ClassDef<audit::PyAuditEventType> PyClass<audit::PyAuditEventType>::define() {
  using namespace audit;
  return ClassDef<PyAuditEventType>(
             "AuditEventType",
             "Classification of an audit event: one of the built-in kinds \"WorkflowStarted\",\n"
             "\"WorkflowCompleted\", \"WorkflowFailed\", \"NodeStarted\", \"NodeCompleted\", \"NodeFailed\",\n"
             "\"AccessGranted\", \"AccessDenied\", \"ConfigChanged\", \"ResourceCreated\", \"ResourceDeleted\"\n"
             "(matched exactly), or a custom kind carrying any other name; ``AuditEventType.custom``\n"
             "makes a domain-specific type from a name.")
      .constructor<&make_event_type>({"name"})
      .static_method<&custom_event_type>("custom", "Creates a custom audit event type.", {"name"})
      .getter<&event_type_name>("name", "The display text: the built-in name, or \"Custom(name)\".")
      .repr<&event_type_repr>()
      .equality();
}

// Has no constructor and no setters: Python gets entries only from a log and cannot change them
// through this class.
ClassDef<audit::PyAuditEntry> PyClass<audit::PyAuditEntry>::define() {
  using namespace audit;
  return ClassDef<PyAuditEntry>("AuditEntry",
                                "One audit log entry: event type, actor, action, resource, outcome, and the hash "
                                "that links it to the previous entry. Made by ``AuditLog.append()``.")
      .getter<&entry_seq>("sequence_number", "Position in the log, 0-based, strictly increasing.")
      .getter<&entry_timestamp>("timestamp", "When the entry was appended (RFC 3339, UTC).")
      .getter<&entry_type>("event_type", "The classification.")
      .getter<&entry_actor>("actor", "Who caused the event (user, service, agent).")
      .getter<&entry_action>("action", "Human-readable description of the action.")
      .getter<&entry_resource>("resource", "The affected resource.")
      .getter<&entry_outcome>("outcome", "Outcome, for example \"success\", \"failure\" or \"denied\".")
      .getter<&entry_metadata>("metadata", "Free key-value metadata, keys in ascending order.")
      .getter<&entry_prev_hash>("prev_hash", "Hex-encoded SHA-256 hash of the preceding entry.")
      .getter<&entry_hash>("hash", "SHA-256 of this entry.")
      .repr<&entry_repr>();
}

// The truth value has to be registered explicitly. Python treats an object without one as true, so
// a failed verdict would otherwise pass an if. The class has no constructor, so a verdict comes
// from a chain walk or a report.
ClassDef<audit::PyChainVerificationResult> PyClass<audit::PyChainVerificationResult>::define() {
  using namespace audit;
  return ClassDef<PyChainVerificationResult>("ChainVerificationResult", kVerdictDoc)
      .getter<&verdict_status>("status", "One of \"verified\", \"failed\", or \"not_determined\".")
      .getter<&verdict_verified>("is_verified",
                                 "True only when the walk ran end to end and every link held; False for "
                                 "\"not_determined\": an unwalked chain is not a verified one.")
      .getter<&verdict_not_determined>("is_not_determined", "True when nothing was walked, so nothing was verified.")
      .getter<&verdict_valid>("valid",
                              "Deprecated alias of ``is_verified``, to be removed in a later release. Returns exactly "
                              "``is_verified`` (False for \"not_determined\"); every read issues a "
                              "DeprecationWarning naming the verdict's status.")
      .getter<&verdict_checked>("entries_checked",
                                "The number of entries the verdict was earned over, or None when nothing was "
                                "walked.")
      .getter<&verdict_first_invalid>("first_invalid_sequence",
                                      "Sequence number of the first entry that failed verification, if any.")
      .getter<&verdict_error>("error_message", "Human-readable error message when the walk failed.")
      .truth<&verdict_truth>()
      .repr<&verdict_repr>();
}

// The word is checked once in the constructor, so a policy that takes this object need not check
// it again.
ClassDef<audit::PyAuditRetentionAction> PyClass<audit::PyAuditRetentionAction>::define() {
  using namespace audit;
  return ClassDef<PyAuditRetentionAction>("AuditRetentionAction",
                                          "Retention action, \"archive\" or \"delete\".")
      .constructor<&make_action>({"action"})
      .getter<&action_name>("name", "\"archive\" or \"delete\".")
      .repr<&action_repr>()
      .equality();
}

// Takes wrapped objects for type and action, not plain strings. A policy does nothing by itself;
// it takes effect when it is passed to apply_retention(), and the log wrapper does not keep it for
// later calls.
ClassDef<audit::PyAuditRetentionPolicy> PyClass<audit::PyAuditRetentionPolicy>::define() {
  using namespace audit;
  return ClassDef<PyAuditRetentionPolicy>(
             "AuditRetentionPolicy",
             "Per-event-type age-based retention policy: entries of ``event_type`` older than\n"
             "``max_age_secs`` are removed by ``AuditLog.apply_retention`` unless a legal hold covers them.")
      .constructor<&make_policy>({"event_type", "max_age_secs", "action"})
      .getter<&policy_event_type>("event_type", "The event type the policy applies to.")
      .getter<&policy_max_age>("max_age_secs", "The maximum age in seconds.")
      .getter<&policy_action>("action", "What happens to entries past the maximum age.")
      .repr<&policy_repr>();
}

// Constructing a hold protects nothing yet, as it is not tied to a log; it has to be passed to
// add_legal_hold(). Both ends count, so a hold from 10 to 12 covers the numbers 10, 11 and 12.
ClassDef<audit::PyLegalHold> PyClass<audit::PyLegalHold>::define() {
  using namespace audit;
  return ClassDef<PyLegalHold>("LegalHold",
                               "A named hold protecting the sequence numbers start_seq..end_seq (inclusive) from "
                               "retention.")
      .constructor<&make_hold>({"hold_id", "reason", "start_seq", "end_seq"})
      .getter<&hold_id>("hold_id", "Unique identifier of the hold.")
      .getter<&hold_reason>("reason", "Human-readable reason.")
      .getter<&hold_start>("start_seq", "Start of the sequence range (inclusive).")
      .getter<&hold_end>("end_seq", "End of the sequence range (inclusive).")
      .getter<&hold_created>("created_at", "ISO 8601 timestamp when the hold was created.")
      .repr<&hold_repr>();
}

// Has no constructor; a report comes from generate_report() and is not updated when the log
// changes afterwards. to_json() serialises the stored values without going back to the log.
ClassDef<audit::PyAuditComplianceReport> PyClass<audit::PyAuditComplianceReport>::define() {
  using namespace audit;
  return ClassDef<PyAuditComplianceReport>("AuditComplianceReport",
                                           "Summary compliance report over a time-bounded slice of the log, with the "
                                           "verdict of a walk over the whole chain.")
      .getter<&report_generated>("generated_at", "When the report was generated.")
      .getter<&report_start>("period_start", "Start of the reporting period, inclusive.")
      .getter<&report_end>("period_end", "End of the reporting period, exclusive.")
      .getter<&report_total>("total_entries", "Number of entries within the period.")
      .getter<&report_chain>("chain_verification", "Verdict of the walk over the whole log.")
      .getter<&report_chain_verified>("chain_is_verified", "True only when that walk ran and every link held.")
      .getter<&report_events>("event_summary", "Entries per event type within the period.")
      .getter<&report_actors>("actor_summary", "Entries per actor within the period.")
      .getter<&report_violations>("violation_count", "Number of \"AccessDenied\" events within the period.")
      .getter<&report_holds>("legal_holds_active", "Number of legal holds in the log.")
      .method<&report_json>("to_json", "Serialises the report to a JSON string.")
      .repr<&report_repr>();
}

// Registers a length but no separate truth value, so by Python's rules an empty log is false in an
// if. Code that tests whether a log was passed at all should compare with None. No method changes
// or deletes a chosen entry, and a new method here should keep to that.
ClassDef<audit::PyAuditLog> PyClass<audit::PyAuditLog>::define() {
  using namespace audit;
  return ClassDef<PyAuditLog>("AuditLog", kLogDoc)
      .constructor<&make_log>()
      .method<&log_append>("append", "Appends a new entry (metadata an optional dict of str); returns the new AuditEntry.",
                           {"event_type", "actor", "action", "resource", "outcome", arg("metadata", none)})
      .method<&log_get>("get", "The entry with the given sequence number, or None.", {"sequence_number"})
      .method<&log_len>("len", "The number of entries.")
      .method<&log_is_empty>("is_empty", "True when the log has no entries.")
      .method<&log_entries>("entries", "All entries as a list, in log order.")
      .method<&log_last>("last_entry", "The most recently appended entry, or None.")
      .method<&log_verify_chain>("verify_chain", "Verifies the integrity of the full hash chain.")
      .method<&log_verify_range>("verify_range",
                                 "Verifies a contiguous sub-range of the chain, inclusive on both ends.",
                                 {"start", "end"})
      .method<&log_apply_retention>("apply_retention",
                                    "Applies a list of AuditRetentionPolicy objects. Entries protected by any active "
                                    "legal hold are never removed. Returns the removed entries.",
                                    {"policies"})
      .method<&log_add_hold>("add_legal_hold", "Adds a legal hold that protects a range of entries from retention.",
                             {"hold"})
      .method<&log_remove_hold>("remove_legal_hold", "Removes a legal hold by its hold_id.", {"hold_id"})
      .method<&log_holds>("legal_holds", "All active legal holds.")
      .method<&log_report>("generate_report",
                           "A compliance report for the period from start_iso (inclusive) to end_iso (exclusive), "
                           "both ISO 8601 strings. Raises ValueError when either cannot be parsed.",
                           {"start_iso", "end_iso"})
      .len<&log_size>()
      .repr<&log_repr>();
}

}  // namespace verided::py
