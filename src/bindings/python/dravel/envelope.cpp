/*
 * Gives Python an editable constraint envelope and the read-only result of intersecting several of
 * them. Free functions in envelope_ops do the work on a wrapper holding one native envelope:
 * setters overwrite a single field in place, getters hand back copies or newly built dicts, and
 * hashing, comparing, JSON and folding are passed to the native library. The two define() bodies
 * and intersect_constraints_def bind those functions to their Python names. In a result, the
 * presence of the envelope is what tells a real fold from one that had no input, and its readers
 * test that before they report anything about the fold.
 */
#include "bindings/python/dravel/envelope.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "dravel/intersection.hpp"
#include "dravel/record_json.hpp"
#include "dravel/templates.hpp"

namespace verided::py::dravel {

namespace envelope_ops {

namespace native = ::verided::dravel;
using Self = PyConstraintEnvelope;
using Texts = std::vector<std::string>;
using OptionalTexts = std::optional<std::vector<std::string>>;

// Sets nothing itself, so a new envelope starts with the defaults that the native record gives its
// fields.
Self make() { return Self{}; }

// Replaces the whole list and does not append: setting ["a"] and then ["b"] leaves just "b", and
// an empty list clears the rule.
void set_blocked_actions(Self& self, Texts actions) { self.envelope.operational.blocked_actions = std::move(actions); }
// None and an empty list mean different things here. None removes the allowlist, so every action
// is permitted by it, while an empty list is an allowlist that names nothing. The optional must
// therefore reach the field as it came, never flattened to a plain list.
void set_allowed_actions(Self& self, OptionalTexts actions) {
  self.envelope.operational.allowed_actions = std::move(actions);
}
void set_blocked_paths(Self& self, Texts paths) { self.envelope.data_access.blocked_paths = std::move(paths); }
void set_blocked_patterns(Self& self, Texts patterns) {
  self.envelope.data_access.blocked_patterns = std::move(patterns);
}
// None resets the field and so lifts the limit, which the getter then reports as None. Zero is a
// present limit and stays distinct from None.
void set_max_cost_per_session(Self& self, std::optional<AmountArg> limit) {
  self.envelope.financial.max_cost_per_session = limit;
}
void set_max_cost_per_action(Self& self, std::optional<AmountArg> limit) {
  self.envelope.financial.max_cost_per_action = limit;
}
void set_budget_tracking(Self& self, BoolArg enabled) { self.envelope.financial.budget_tracking = enabled; }
// Takes None in the same way as the cost limits: the field is emptied and the session length is
// unlimited.
void set_max_session_hours(Self& self, std::optional<AmountArg> hours) { self.envelope.temporal.max_session_hours = hours; }
void set_requires_review(Self& self, BoolArg required) { self.envelope.communication.requires_review = required; }
void set_blocked_channels(Self& self, Texts channels) {
  self.envelope.communication.blocked_channels = std::move(channels);
}

std::string envelope_hash(const Self& self) { return self.envelope.envelope_hash(); }
// The direction matters: self is the envelope being tested and other is the bound it is held
// against, so swapping the two asks a different question.
bool is_tighter_than(const Self& self, const Self& other) { return self.envelope.is_tighter_than(other.envelope); }
// Both inputs are read through const references and the combination goes into a new wrapper, so
// neither Python object changes.
Self intersect(const Self& self, const Self& other) { return Self{self.envelope.intersect(other.envelope)}; }

// The text may be a stored or signed envelope that another version wrote, so a member the
// envelope does not know is skipped as ever; it is said, since in text a person wrote it is
// a misspelt rule that binds nothing.
std::expected<Self, ErrorValue> from_json(std::string s) {
  // Reading comes first, and a failure leaves at once as a ValueError with the reader's message.
  // The search for unknown members below therefore runs just on text that has already been read as
  // an envelope.
  auto read = native::envelope_from_json(s);
  if (!read) return std::unexpected(value_error(read.error().to_string()));
  // The search needs the original text, because members skipped by the reader leave no trace in
  // the envelope it returned. Each fault found gets a warning of its own.
  for (const std::string& fault : native::unknown_envelope_members(s)) {
    const std::string warning = "ConstraintEnvelope.from_json ignored a member: " + fault;
    // PyErr_WarnEx returns -1 when the warning has become an exception, for example under a filter
    // that turns warnings into errors. The exception is then already set in the interpreter, so it
    // is passed on as pending and the envelope is dropped; carrying on would return a value with
    // an exception set. Stack level 1 places the warning at the Python line that called from_json.
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) < 0) return std::unexpected(pending_error());
  }
  // The envelope is moved out of the local result, which is not used again.
  return Self{std::move(*read)};
}
std::string to_json(const Self& self) { return self.envelope.to_pretty_json(); }
Self from_legacy(Texts constraints) { return Self{native::from_legacy(constraints)}; }

using Hours = std::optional<std::vector<std::pair<int, int>>>;
// Turns native hour windows into plain integer pairs that can become Python values. No windows at
// all stays None, meaning all hours are allowed, while an empty list of windows stays an empty
// list; merging the two would change the rule that Python sees.
Hours hour_pairs(const std::optional<std::vector<native::HourWindow>>& windows) {
  if (!windows) return std::nullopt;
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(windows->size());
  // Start and end are copied as stored, with no sorting or merging: a window from 22 to 6 becomes
  // (22, 6).
  for (const auto& w : *windows) pairs.emplace_back(w.start, w.end);
  return pairs;
}

// Builds a new dict on every call, so changing it in Python leaves the envelope as it was. The
// keys are written out by hand and the method's Python text promises the same shape as in to_json,
// so a field added to the native dimension has to be added here too. The same holds for the other
// four dimension dicts.
PyRef get_operational(const Self& self) {
  const auto& d = self.envelope.operational;
  return DictBuilder().add("allowed_actions", d.allowed_actions).add("blocked_actions", d.blocked_actions).finish();
}
// Keeps the difference between None (no allowlist) and [] (an allowlist that admits nothing).
// Python code that only tests the value for truth would confuse the two, so callers should compare
// with None.
OptionalTexts get_allowed_actions(const Self& self) { return self.envelope.operational.allowed_actions; }
Texts get_blocked_actions(const Self& self) { return self.envelope.operational.blocked_actions; }
// Of these four fields, the two blocked lists have setters on this class. No setter is bound for
// read_paths or write_paths, so Python code can read them but not assign them on an existing
// envelope.
PyRef get_data_access(const Self& self) {
  const auto& d = self.envelope.data_access;
  return DictBuilder()
      .add("read_paths", d.read_paths)
      .add("write_paths", d.write_paths)
      .add("blocked_paths", d.blocked_paths)
      .add("blocked_patterns", d.blocked_patterns)
      .finish();
}
Texts get_blocked_paths(const Self& self) { return self.envelope.data_access.blocked_paths; }
Texts get_blocked_patterns(const Self& self) { return self.envelope.data_access.blocked_patterns; }
OptionalTexts get_read_paths(const Self& self) { return self.envelope.data_access.read_paths; }
OptionalTexts get_write_paths(const Self& self) { return self.envelope.data_access.write_paths; }
// Both limits are optional and an unset one still gets its key, so the dict has three entries
// whether or not a limit exists.
PyRef get_financial(const Self& self) {
  const auto& d = self.envelope.financial;
  return DictBuilder()
      .add("max_cost_per_session", d.max_cost_per_session)
      .add("max_cost_per_action", d.max_cost_per_action)
      .add("budget_tracking", d.budget_tracking)
      .finish();
}
std::optional<double> get_max_cost_per_session(const Self& self) { return self.envelope.financial.max_cost_per_session; }
std::optional<double> get_max_cost_per_action(const Self& self) { return self.envelope.financial.max_cost_per_action; }
bool get_budget_tracking(const Self& self) { return self.envelope.financial.budget_tracking; }
// The allowed hours go through hour_pairs because the native window is a struct of its own.
// get_allowed_hours uses the same helper, so the dict and the single getter agree on both the
// pairs and the None case.
PyRef get_temporal(const Self& self) {
  const auto& d = self.envelope.temporal;
  return DictBuilder()
      .add("max_session_hours", d.max_session_hours)
      .add("allowed_hours", hour_pairs(d.allowed_hours))
      .add("cooldown_minutes", d.cooldown_minutes)
      .finish();
}
std::optional<double> get_max_session_hours(const Self& self) { return self.envelope.temporal.max_session_hours; }
Hours get_allowed_hours(const Self& self) { return hour_pairs(self.envelope.temporal.allowed_hours); }
// The cooldown is a whole, unsigned number of minutes, unlike the session limit, which is a double
// and can hold 1.5 hours.
std::optional<std::uint64_t> get_cooldown_minutes(const Self& self) { return self.envelope.temporal.cooldown_minutes; }
// As with the path allowlists, allowed_channels can be read here but has no setter on this class,
// while blocked_channels and requires_review have one each.
PyRef get_communication(const Self& self) {
  const auto& d = self.envelope.communication;
  return DictBuilder()
      .add("allowed_channels", d.allowed_channels)
      .add("blocked_channels", d.blocked_channels)
      .add("requires_review", d.requires_review)
      .finish();
}
OptionalTexts get_allowed_channels(const Self& self) { return self.envelope.communication.allowed_channels; }
Texts get_blocked_channels(const Self& self) { return self.envelope.communication.blocked_channels; }
bool get_requires_review(const Self& self) { return self.envelope.communication.requires_review; }
std::optional<std::string> get_signed_by(const Self& self) { return self.envelope.signed_by; }
// The JSON form's instant with the offset written out.
std::optional<std::string> get_signed_at(const Self& self) { return utc_text(self.envelope.signed_at); }

// Shows counts and not contents, which keeps the text short for long lists: two blocked actions
// and one blocked path print as ConstraintEnvelope(blocked_actions=2, blocked_paths=1).
std::string repr(const Self& self) {
  return fmt::format("ConstraintEnvelope(blocked_actions={}, blocked_paths={})",
                     self.envelope.operational.blocked_actions.size(), self.envelope.data_access.blocked_paths.size());
}

// ---- intersect_constraints and its result

PyIntersectionResult intersect_all(std::vector<PyConstraintEnvelope> envelopes) {
  // No input gives a default result without an envelope, which Python sees as no basis. The early
  // return also guards the lines below: for an empty vector, size() - 1 would wrap round to a huge
  // number and front() would be undefined.
  if (envelopes.empty()) return PyIntersectionResult{};
  std::vector<native::ConstraintEnvelope> others;
  others.reserve(envelopes.size() - 1);
  // Starts at 1 because the first envelope is the base of the fold and is passed separately. The
  // vector is this call's own parameter, so its elements can be moved from.
  for (std::size_t i = 1; i < envelopes.size(); ++i) others.push_back(std::move(envelopes[i].envelope));
  // With a single input, others is empty and the native fold still runs on the base alone, so that
  // case needs no branch of its own.
  native::IntersectionResult folded = native::intersect_constraints(envelopes.front().envelope, others);
  // Moving elements out did not shorten the vector, so its size is still the number of inputs:
  // three envelopes make one base, two others and a count of 3. The native fully_restricted list
  // becomes empty_dimensions in Python.
  return PyIntersectionResult{std::move(folded.envelope), envelopes.size(), std::move(folded.fully_restricted),
                              std::move(folded.warnings)};
}

// The test must come before the dereference, since reading an empty optional is undefined. The
// dereference copies, so the stored envelope stays out of reach of the setters.
std::optional<Self> result_envelope(const PyIntersectionResult& r) {
  if (!r.envelope) return std::nullopt;
  return Self{*r.envelope};
}
// The envelope decides, not the stored number: without a basis the answer is None, so a caller
// cannot mistake a missing fold for a count.
std::optional<std::uint64_t> result_source_count(const PyIntersectionResult& r) {
  if (!r.envelope) return std::nullopt;
  return r.source_count;
}
bool result_has_basis(const PyIntersectionResult& r) { return r.envelope.has_value(); }
Texts result_empty_dimensions(const PyIntersectionResult& r) { return r.empty_dimensions; }
Texts result_warnings(const PyIntersectionResult& r) { return r.warnings; }
// Looks at the list of restricted dimensions and nothing else. A fold of no envelopes therefore
// gives False here and False from has_basis() as well, so a caller must check has_basis() before
// reading False as a usable combination.
bool result_is_empty(const PyIntersectionResult& r) { return !r.empty_dimensions.empty(); }
// A fold of two envelopes with no empty dimension and no warning prints IntersectionResult(basis=2
// envelope(s), empty_dimensions=0, warnings=0); with no input the basis reads no_basis.
std::string result_repr(const PyIntersectionResult& r) {
  const std::string basis = r.envelope ? fmt::format("{} envelope(s)", r.source_count) : std::string("no_basis");
  return fmt::format("IntersectionResult(basis={}, empty_dimensions={}, warnings={})", basis, r.empty_dimensions.size(),
                     r.warnings.size());
}

// In the example the allowlists share read, so the combined list is not empty and is_empty() is
// False. With ["write"] and ["deploy"] nothing would be shared, and operational.allowed_actions
// would be listed as empty.
constexpr const char* kResultDoc =
    "Result of intersecting multiple constraint envelopes.\n\n"
    "Holds the tightest combined envelope, the dimensions that became fully restricted (empty) and the\n"
    "warnings produced during the fold.\n\n"
    "Example:\n"
    "    >>> a = ConstraintEnvelope(); a.set_allowed_actions([\"read\", \"write\"])\n"
    "    >>> b = ConstraintEnvelope(); b.set_allowed_actions([\"read\", \"deploy\"])\n"
    "    >>> result = intersect_constraints([a, b])\n"
    "    >>> assert result.envelope is not None\n"
    "    >>> assert result.envelope.get_blocked_actions() == []\n"
    "    >>> assert not result.is_empty()\n\n"
    "envelope is None when the fold had no basis (an empty list was passed). That is an absence -- a lookup\n"
    "miss, an all-filtered list -- not a permissive result, and must be handled rather than read through.";

constexpr const char* kIntersectConstraintsDoc =
    "Intersect multiple constraint envelopes into the tightest single envelope.\n\n"
    "The result is the per-dimension intersection of all inputs: the most restrictive envelope that\n"
    "satisfies every input simultaneously. Non-finite numeric limits are sanitized silently, not warned.\n\n"
    "Example:\n"
    "    >>> a = ConstraintEnvelope(); a.set_allowed_actions([\"read\", \"write\"])\n"
    "    >>> b = ConstraintEnvelope(); b.set_allowed_actions([\"read\", \"deploy\"])\n"
    "    >>> intersect_constraints([a, b]).envelope.get_allowed_actions()\n"
    "    ['read']\n\n"
    "Args:\n"
    "    envelopes: The ConstraintEnvelope objects to intersect.\n\n"
    "Returns:\n"
    "    An IntersectionResult with the tightest envelope, any dimensions that became fully empty, and any\n"
    "    warnings (for example a dimension intersected to empty).";

constexpr const char* kClassDoc =
    "A signed container for all five constraint dimensions.\n\n"
    "Example:\n"
    "    >>> env = ConstraintEnvelope()\n"
    "    >>> env.set_blocked_actions([\"deploy\", \"delete\"])\n"
    "    >>> h = env.envelope_hash()\n";

// Tighter points in different directions for different fields, as the text says: cost limits of 5
// and 3 combine to 3, but cooldowns of 10 and 30 minutes combine to 30, because a longer pause
// restricts more.
constexpr const char* kIntersectDoc =
    "Intersect this envelope with other, producing the tightest single envelope that satisfies both.\n\n"
    "Per dimension the tightest common constraint is taken: blocked lists are unioned, allowlists\n"
    "intersected, numeric limits take the minimum, cooldown the maximum, allowed-hours the bitset-AND and\n"
    "boolean flags are OR-ed. The result is unsigned. This is the pairwise case of intersect_constraints\n"
    "and is needed to fold an effective envelope across a multi-delegation chain.\n\n"
    "Invariants: the result is tighter than each input, and the operation is commutative by\n"
    "envelope_hash().";

}  // namespace envelope_ops

// A Python function object keeps a pointer to its PyMethodDef and does not copy it, so the
// definition returned here has to outlive the function made from it.
PyMethodDef* intersect_constraints_def() {
  using namespace envelope_ops;
  // The name envelopes is the keyword Python callers may use, so changing it changes the Python
  // interface even though the C++ parameter is untouched.
  return function_def<&intersect_all>("intersect_constraints", kIntersectConstraintsDoc, {"envelopes"});
}

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyConstraintEnvelope> PyClass<dravel::PyConstraintEnvelope>::define() {
  using namespace dravel::envelope_ops;
  // Each entry ties a function, given as a template argument, to its Python name, help text and
  // argument names. The argument names follow the order of the C++ parameters after self; the
  // static methods have no self, so theirs start at the first parameter. Adding a function to
  // envelope_ops has no effect in Python until it gets an entry in this chain.
  return ClassDef<dravel::PyConstraintEnvelope>("ConstraintEnvelope", kClassDoc)
      .constructor<&make>()
      .method<&set_blocked_actions>("set_blocked_actions", "Set blocked actions in the operational dimension.",
                                    {"actions"})
      .method<&get_blocked_actions>("get_blocked_actions", "Get blocked actions.")
      .method<&set_allowed_actions>("set_allowed_actions", "Set allowed actions (allowlist).", {"actions"})
      .method<&set_blocked_paths>("set_blocked_paths", "Set blocked paths in the data access dimension.", {"paths"})
      .method<&set_blocked_patterns>("set_blocked_patterns", "Set blocked patterns (glob).", {"patterns"})
      .method<&set_max_cost_per_session>("set_max_cost_per_session", "Set max cost per session.", {"limit"})
      .method<&set_max_cost_per_action>("set_max_cost_per_action", "Set max cost per action.", {"limit"})
      .method<&set_budget_tracking>("set_budget_tracking", "Set budget tracking.", {"enabled"})
      .method<&set_max_session_hours>("set_max_session_hours", "Set max session hours.", {"hours"})
      .method<&set_requires_review>("set_requires_review", "Set requires review flag on communication.",
                                    {"required"})
      .method<&set_blocked_channels>("set_blocked_channels", "Set blocked channels.", {"channels"})
      .method<&envelope_hash>("envelope_hash", "Compute the SHA-256 content hash.")
      .method<&is_tighter_than>("is_tighter_than", "Check if this envelope is tighter than another.", {"other"})
      .method<&intersect>("intersect", kIntersectDoc, {"other"})
      .static_method<&from_json>("from_json", "Create from a JSON string.", {"s"})
      .method<&to_json>("to_json", "Serialize to a JSON string.")
      .static_method<&from_legacy>("from_legacy", "Create from legacy flat constraint strings.", {"constraints"})
      .method<&get_operational>("get_operational",
                                "Read the operational dimension as a dict of the same shape as its object in to_json.")
      .method<&get_allowed_actions>("get_allowed_actions",
                                    "Read allowed actions; None means every action is permitted (no allowlist).")
      .method<&get_data_access>("get_data_access",
                                "Read the data-access dimension as a dict of the same shape as its object in to_json.")
      .method<&get_blocked_paths>("get_blocked_paths", "Read blocked paths (data-access dimension).")
      .method<&get_blocked_patterns>("get_blocked_patterns", "Read blocked glob patterns (data-access dimension).")
      .method<&get_read_paths>("get_read_paths", "Read read paths; None means every path is readable (no allowlist).")
      .method<&get_write_paths>("get_write_paths",
                                "Read write paths; None means every path is writable (no allowlist).")
      .method<&get_financial>("get_financial",
                              "Read the financial dimension as a dict of the same shape as its object in to_json.")
      .method<&get_max_cost_per_session>("get_max_cost_per_session", "Read max cost per session; None means unlimited.")
      .method<&get_max_cost_per_action>("get_max_cost_per_action", "Read max cost per action; None means unlimited.")
      .method<&get_budget_tracking>("get_budget_tracking", "Whether budget tracking is enabled.")
      .method<&get_temporal>("get_temporal",
                             "Read the temporal dimension as a dict of the same shape as its object in to_json.")
      .method<&get_max_session_hours>("get_max_session_hours",
                                      "Maximum session duration in hours; None means unlimited.")
      .method<&get_allowed_hours>("get_allowed_hours",
                                  "Allowed (start_hour, end_hour) pairs in 24-hour form; None means all hours are allowed.")
      .method<&get_cooldown_minutes>("get_cooldown_minutes",
                                     "Minimum cooldown between sessions in minutes; None means no cooldown.")
      .method<&get_communication>(
          "get_communication", "Read the communication dimension as a dict of the same shape as its object in to_json.")
      .method<&get_allowed_channels>("get_allowed_channels",
                                     "Read allowed channels; None means every channel is allowed (no allowlist).")
      .method<&get_blocked_channels>("get_blocked_channels", "Read blocked channels (communication dimension).")
      .method<&get_requires_review>("get_requires_review", "Whether outgoing communications require human review.")
      .method<&get_signed_by>("get_signed_by", "The signer identity; None when the envelope is unsigned.")
      .method<&get_signed_at>("get_signed_at",
                              "The signing instant as RFC 3339 text, the same instant as the signed_at field of "
                              "to_json; None when unsigned.")
      .repr<&repr>();
}

}  // namespace verided::py

namespace verided::py {

ClassDef<dravel::PyIntersectionResult> PyClass<dravel::PyIntersectionResult>::define() {
  using namespace dravel::envelope_ops;
  // Python code cannot construct this class, so it cannot pair an envelope with a count or
  // warnings from elsewhere; intersect_constraints is what returns it. Entries made with getter
  // are read as attributes, such as result.envelope, while has_basis() and is_empty() must be
  // called: without the parentheses a bound method is always true in a condition.
  return ClassDef<dravel::PyIntersectionResult>("IntersectionResult", kResultDoc)
      .not_instantiable()
      .getter<&result_envelope>("envelope",
                                "The intersected envelope (tightest combination), or None when the fold had no basis "
                                "(zero envelopes were supplied).\n\n"
                                "None is not a maximally permissive envelope: nothing was intersected, so no constraint "
                                "was determined. Each read returns a new ConstraintEnvelope holding a copy; changing it "
                                "does not change the result.")
      .getter<&result_source_count>("source_count", "How many envelopes were folded; None when there was no basis.")
      .method<&result_has_basis>("has_basis",
                                 "True when at least one envelope was folded (the basis is present); False means "
                                 "nothing was intersected and the result is undetermined.")
      .getter<&result_empty_dimensions>("empty_dimensions",
                                        "Dimension fields that became empty after intersection.\n\n"
                                        "[\"operational.allowed_actions\"] means that the envelopes had disjoint "
                                        "allowed-action sets and nothing is permitted.")
      .getter<&result_warnings>("warnings",
                                "Warnings generated during intersection, for example a dimension intersected to "
                                "empty. Non-finite numeric limits are sanitized silently, not warned.")
      .method<&result_is_empty>("is_empty",
                                "True when any dimension became fully restricted (empty_dimensions is not empty); "
                                "independent of the basis.")
      .repr<&result_repr>();
}

}  // namespace verided::py
