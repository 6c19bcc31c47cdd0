/*
 * Exposes the task states and authorization policies to Python as classes of plain string
 * constants with a few static checks, and converts policies between text and enum for other
 * binding code. States are drawn from the model's table and matched exactly, whereas policies are
 * spelled in a local array and matched without regard to case or underscores. Both sets of
 * constants are picked by position, so the order of each table is part of the contract.
 */
#include "bindings/python/a2a/a2a_constants.hpp"

#include <array>
#include <vector>

#include "a2a/error.hpp"
#include "bindings/python/a2a/a2a_json.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using Policy = wire::A2AAuthorizationPolicy;

// Indexed by the numeric value of Policy in both directions, by policy_spelling and parse_policy,
// so the order must equal the enum's. policy_constant<I> in the class definition relies on the
// same positions.
constexpr std::array<std::string_view, 3> kPolicySpellings{"DENY_ALL", "REQUIRE_SCOPES", "ALLOW_AUTHENTICATED"};

// Drops underscores wherever they stand and leaves other separators: "DENY_ALL" gives "DENYALL",
// while "DENY-ALL" stays as it is and matches no policy.
std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// The text's full Unicode upper-case form, as the interpreter maps it.
std::expected<std::string, ErrorValue> upper_case(const std::string& text) {
  // Needs the interpreter lock. Text that is not valid UTF-8 fails here with a Python exception
  // set. The mapping may change the length, as "ß" becomes "SS".
  PyRef str = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) return std::unexpected(pending_error());
  PyRef upper = PyRef::steal(PyObject_CallMethod(str.get(), "upper", nullptr));
  if (!upper) return std::unexpected(pending_error());
  auto out = pycall::text_of(upper.get());
  if (!out) return std::unexpected(pending_error());
  return std::move(*out);
}

// ---- A2ATaskState ----

std::vector<std::string> states_all() {
  // Copies the table's entries into owned strings, keeping their order.
  auto values = task_state_values();
  return std::vector<std::string>(values.begin(), values.end());
}

// Exact comparison with no case folding, and an unknown spelling is an answer, false, not an
// error.
bool state_valid(std::string state) {
  for (auto v : task_state_values()) {
    if (v == state) return true;
  }
  return false;
}

// Reads the text into the enum first, so an unknown spelling raises instead of passing for a state
// that is still running.
std::expected<bool, ErrorValue> state_terminal(std::string state) {
  auto read = read_task_state(state);
  if (!read) return std::unexpected(std::move(read.error()));
  return wire::is_terminal(*read);
}

// Same path as state_terminal: an unknown spelling is an error, never false.
std::expected<bool, ErrorValue> state_interrupted(std::string state) {
  auto read = read_task_state(state);
  if (!read) return std::unexpected(std::move(read.error()));
  return wire::is_interrupted(*read);
}

// The position is a template argument, so each constant gets a function of its own with no
// parameters, which class_attr can take by address. The result is a new reference, or null with a
// Python exception set.
template <std::size_t I>
PyObject* state_constant() {
  const auto v = task_state_values()[I];
  return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
}

// ---- A2AAuthorizationPolicy ----

std::vector<std::string> policies_all() { return {kPolicySpellings.begin(), kPolicySpellings.end()}; }

// Runs the real parser, so the answer cannot drift from what parse_policy accepts.
std::expected<bool, ErrorValue> policy_valid(std::string policy) {
  auto parsed = parse_policy(policy);
  if (parsed) return true;
  // Separates two failures: an exception already raised in the interpreter, for instance while
  // upper-casing, must be passed on, whereas a mere unknown spelling is dropped and reported as
  // false.
  if (parsed.error().type.pending) return std::unexpected(std::move(parsed.error()));
  return false;
}

// Counterpart of state_constant over the local spellings; it also returns a new reference or null.
template <std::size_t I>
PyObject* policy_constant() {
  const auto v = kPolicySpellings[I];
  return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
}

// Becomes the Python class's docstring, as does kPolicyDoc, so wording changes here are visible to
// users.
constexpr const char* kTaskStateDoc =
    "The nine A2A task states (spec section 4.1.3), in their ProtoJSON wire spelling.\n\n"
    "The values are exposed as wire strings rather than an opaque enumeration because they\n"
    "cross the wire verbatim: a Python user comparing a task's state with\n"
    "`TaskState.COMPLETED` is doing the right thing. The constants exist so that each\n"
    "spelling is written once.";

constexpr const char* kPolicyDoc =
    "The three authorization policies a Python caller can select.\n\n"
    "A constant holder shaped like `verided.a2a.TaskState`, so the spellings are written\n"
    "once and are discoverable:\n\n"
    "    from verided.a2a import AuthorizationPolicy, Service\n\n"
    "    service = Service(\"agent\", \"An agent\", \"https://agent.example/a2a\", handler,\n"
    "                      authenticator=authenticate,\n"
    "                      policy=AuthorizationPolicy.REQUIRE_SCOPES)\n\n"
    "The values are plain strings, so passing a literal spelling the parser accepts works too.";

}  // namespace

// The cast is not range-checked: policy must be one of the enum's values that has an entry in the
// array.
std::string_view policy_spelling(Policy policy) { return kPolicySpellings[static_cast<std::size_t>(policy)]; }

// Compares both sides in upper case without underscores, then turns the matching position into the
// enum. "Require_Scopes" becomes "REQUIRE_SCOPES", then "REQUIRESCOPES", and matches entry 1. Text
// with nothing but underscores matches none. Requires the interpreter lock because of upper_case.
std::expected<Policy, ErrorValue> parse_policy(const std::string& text) {
  auto upper = upper_case(text);
  if (!upper) return std::unexpected(std::move(upper.error()));
  const std::string normalised = without_underscores(*upper);
  for (std::size_t i = 0; i < kPolicySpellings.size(); ++i) {
    if (normalised == without_underscores(kPolicySpellings[i])) return static_cast<Policy>(i);
  }
  // Quotes the caller's text as given, not the normalised form.
  return std::unexpected(value_error("'" + text + "' is not an A2A AuthorizationPolicy; expected one of " +
                                     wire::bracketed_list(policies_all())));
}

}  // namespace verided::py::a2a

namespace verided::py {

// Each attribute name is paired by hand with a position in the model's table, so a change in that
// table's order must be followed here, or a name would carry another state's spelling.
ClassDef<a2a::PyA2ATaskState> PyClass<a2a::PyA2ATaskState>::define() {
  using namespace a2a;
  ClassDef<PyA2ATaskState> def("verided._verided.A2ATaskState", kTaskStateDoc);
  def.not_instantiable()
      .class_attr("UNSPECIFIED", &state_constant<0>)
      .class_attr("SUBMITTED", &state_constant<1>)
      .class_attr("WORKING", &state_constant<2>)
      .class_attr("INPUT_REQUIRED", &state_constant<3>)
      .class_attr("AUTH_REQUIRED", &state_constant<4>)
      .class_attr("COMPLETED", &state_constant<5>)
      .class_attr("FAILED", &state_constant<6>)
      .class_attr("CANCELED", &state_constant<7>)
      .class_attr("REJECTED", &state_constant<8>)
      .static_method<&states_all>("all",
                                  "Every valid state, in spec order.\n\n"
                                  "The list is derived from the model's `TASK_STATE_VALUES` table, not from a\n"
                                  "documentation table.")
      .static_method<&state_valid>("is_valid", "Whether `state` is a valid spelling.", {"state"})
      .static_method<&state_terminal>("is_terminal",
                                      "Whether `state` permits no further transitions.\n\n"
                                      "# Errors\n\n"
                                      "`ValueError` for a spelling outside the nine: a state outside the nine is not\n"
                                      "reported as non-terminal, because that would let a typo read as still running\n"
                                      "forever.",
                                      {"state"})
      .static_method<&state_interrupted>("is_interrupted",
                                         "Whether `state` is interrupted \xe2\x80\x94 awaiting client input or "
                                         "authentication.\n\n"
                                         "`INPUT_REQUIRED` and `AUTH_REQUIRED` are live, not finished: a client that\n"
                                         "treats them as terminal cannot hold a multi-turn conversation.\n\n"
                                         "# Errors\n\n"
                                         "`ValueError` for a spelling outside the nine.",
                                         {"state"});
  return def;
}

// The positions follow kPolicySpellings. A new policy needs an entry there, a larger array size
// and an attribute here; all() and is_valid() follow the array by themselves.
ClassDef<a2a::PyA2AAuthorizationPolicy> PyClass<a2a::PyA2AAuthorizationPolicy>::define() {
  using namespace a2a;
  ClassDef<PyA2AAuthorizationPolicy> def("verided._verided.A2AAuthorizationPolicy", kPolicyDoc);
  def.not_instantiable()
      .class_attr("DENY_ALL", &policy_constant<0>)
      .class_attr("REQUIRE_SCOPES", &policy_constant<1>)
      .class_attr("ALLOW_AUTHENTICATED", &policy_constant<2>)
      .static_method<&policies_all>("all", "Every valid spelling, narrowest first.")
      .static_method<&policy_valid>("is_valid", "Whether `policy` is a spelling `A2AService(policy=...)` accepts.",
                                    {"policy"});
  return def;
}

}  // namespace verided::py
