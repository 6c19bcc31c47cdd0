/*
 * Exposes the native scope projection, context scope and merge result as three Python classes. The
 * free functions are thin adapters: they turn Python arguments into native values, call the native
 * object and convert the answer back, passing a failure on as an ErrorValue inside std::expected.
 * The define() functions at the end bind them to Python names. A scope tree starts at root(),
 * grows through create_child(), and a child's writes are brought back by calling
 * merge_child_results() on the parent.
 */
#include "bindings/python/plan/context.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "core/text_forms.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

namespace {

// CPython reads a first line of the form "Name(args)", followed by "--" and a blank line, as the
// signature that inspect and help() show, and cuts it from __doc__. The name must equal the
// registered class name and the arguments must follow the constructor's list, since nothing here
// compares them.
constexpr const char kScopeProjectionDoc[] =
    "ScopeProjection(allow_patterns, deny_patterns=None)\n--\n\n"
    "Which context keys a scope may read or write, as glob patterns.\n"
    "\n"
    "A key is permitted if it matches at least one allow pattern and no deny pattern; deny\n"
    "always takes precedence.\n"
    "\n"
    "Example::\n"
    "\n"
    "    projection = ScopeProjection([\"user.*\", \"config.*\"], [\"secret.*\"])";
// Has no signature line, unlike the projection text, because no constructor is registered for this
// class.
constexpr const char kContextScopeDoc[] =
    "Hierarchical key-value scope with projection and classification-based access control.\n"
    "\n"
    "Scopes form a parent-child tree: reads traverse the parent chain, writes are local.\n"
    "\n"
    "Example::\n"
    "\n"
    "    root = ContextScope.root(str(uuid.uuid4()))\n"
    "    root.set(\"user.name\", \"Alice\")\n"
    "    root.get(\"user.name\")   # \"Alice\"\n"
    "    child = root.create_child(str(uuid.uuid4()), ScopeProjection([\"user.*\"]))\n"
    "    child.get(\"user.name\")  # \"Alice\"";
constexpr const char kMergeResultDoc[] = "Result of merging a child scope's writes into its parent.";

// Shared by projection creation, child creation, set and merge, so a native refusal in any of them
// reaches Python as a ValueError with the native message.
ErrorValue scope_error(const l3::ScopeError& error) { return value_error(error.message()); }

// Pattern checking is left to the native create(); a refused pattern list yields an error and no
// Python object.
std::expected<PyScopeProjection, ErrorValue> new_projection(std::vector<std::string> allow_patterns,
                                                            std::optional<std::vector<std::string>> deny_patterns) {
  // An omitted deny list becomes an empty one, so None and [] give the same projection.
  auto projection = l3::ScopeProjection::create(std::move(allow_patterns), deny_patterns.value_or(std::vector<std::string>{}));
  if (!projection) return std::unexpected(scope_error(projection.error()));
  return PyScopeProjection{std::move(*projection)};
}
PyScopeProjection unrestricted_projection() { return PyScopeProjection{l3::ScopeProjection::unrestricted()}; }
bool projection_permits(const PyScopeProjection& self, std::string_view key) { return self.projection.permits(key); }
// The receiver is the narrower side. This is the relation create_child asks of a new read
// projection towards the scope's own, so Python code can test it beforehand.
bool projection_is_subset_of(const PyScopeProjection& self, const PyScopeProjection& parent) {
  return self.projection.is_subset_of(parent.projection);
}
std::vector<std::string> projection_allow(const PyScopeProjection& self) { return self.projection.allow_patterns(); }
std::vector<std::string> projection_deny(const PyScopeProjection& self) { return self.projection.deny_patterns(); }
std::string projection_repr(const PyScopeProjection& self) {
  return fmt::format("ScopeProjection(allow={}, deny={})",
                     core::text_forms::string_list_debug(self.projection.allow_patterns()),
                     core::text_forms::string_list_debug(self.projection.deny_patterns()));
}

// The id is parsed before the scope is built, so malformed text gives the UUID error and no scope.
std::expected<PyContextScope, ErrorValue> root_scope(std::string_view owner_id) {
  auto owner = uuid_arg(owner_id);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return PyContextScope{l3::ContextScope::root(*owner)};
}

// Both projections arrive by value, so moving out of them below consumes this call's own
// parameters. The owner id is checked first; with a bad id and an unsuitable projection, the id is
// what gets reported.
std::expected<PyContextScope, ErrorValue> scope_create_child(PyContextScope& self, std::string_view owner_id,
                                                             PyScopeProjection read_projection,
                                                             std::optional<PyScopeProjection> write_projection) {
  auto owner = uuid_arg(owner_id);
  if (!owner) return std::unexpected(std::move(owner.error()));
  // Must run before the next statement, which moves read_projection away. Without a write
  // projection this copies the read one: with read ["user.*"] and write None, the child gets
  // ["user.*"] for both. Moved below the call, the default would be taken from a moved-from
  // object.
  l3::ScopeProjection write = write_projection ? std::move(write_projection->projection) : read_projection.projection;
  auto child = self.scope.create_child(*owner, std::move(read_projection.projection), std::move(write));
  if (!child) return std::unexpected(scope_error(child.error()));
  return PyContextScope{std::move(*child)};
}

// A denied key, a key above clearance and a missing key all give None without an error, so a
// caller cannot tell from the result which of them applied.
PyRef scope_get(const PyContextScope& self, std::string_view key) {
  auto value = self.scope.get(key);
  if (!value) return PyRef::borrow(Py_None);
  return json_value_to_py(*value);
}

// The Python object is converted in full before the scope is touched, so a value that has no JSON
// form leaves the scope as it was.
std::expected<void, ErrorValue> scope_set(PyContextScope& self, std::string key, PyRef value) {
  auto json = py_to_json_value(value.get());
  // The failed conversion leaves its Python exception pending; pending_error() passes that one on
  // instead of building a new message.
  if (!json) return std::unexpected(pending_error());
  auto stored = self.scope.set(std::move(key), std::move(*json));
  if (!stored) return std::unexpected(scope_error(stored.error()));
  return {};
}

// Tells whether a value was removed and drops the value itself. If the parent holds "Alice" and
// the child "Bob" under a key both may use, the child's remove() gives True and its get() then
// finds "Alice"; a second remove() gives False.
bool scope_remove(PyContextScope& self, std::string_view key) { return self.scope.remove(key).has_value(); }
std::vector<std::string> scope_visible_keys(const PyContextScope& self) { return self.scope.visible_keys(); }

// Gathers the visible pairs into one JSON object and converts that in a single step, so nested
// values follow the same conversion as in scope_get.
PyRef scope_snapshot(const PyContextScope& self) {
  std::vector<core::json::JsonObject::Member> members;
  // The values are moved out of the snapshot's pairs, not out of the scope, which is const here.
  // Keys are copied.
  for (auto& [key, value] : self.scope.snapshot()) members.emplace_back(key, std::move(value));
  return json_value_to_py(core::json::Json(core::json::JsonObject::from_members(std::move(members))));
}

// Called on the parent with the child as argument; swapping them would merge the wrong way. The
// child is taken as const, and what happened to its keys is reported in the returned result.
std::expected<PyMergeResult, ErrorValue> scope_merge(PyContextScope& self, const PyContextScope& child) {
  auto merged = self.scope.merge_child_results(child.scope);
  if (!merged) return std::unexpected(scope_error(merged.error()));
  return PyMergeResult{std::move(*merged)};
}

std::string scope_id_text(const PyContextScope& self) { return self.scope.scope_id().to_string(); }
std::string scope_owner_id(const PyContextScope& self) { return self.scope.owner_id().to_string(); }
// Counts the visible keys, not just those stored locally, so a fresh child can show a number above
// zero.
std::string scope_repr(const PyContextScope& self) {
  return fmt::format("ContextScope(id={}, keys={})", scope_id_text(self), self.scope.visible_keys().size());
}

std::vector<std::string> merge_merged(const PyMergeResult& self) { return self.result.merged_keys; }
std::vector<std::string> merge_skipped(const PyMergeResult& self) { return self.result.skipped_keys; }
// Python gets the number of conflicts, not the entries behind it.
std::uint64_t merge_conflicts(const PyMergeResult& self) { return self.result.conflicts.size(); }
// Shows counts in place of key lists: two merged keys, one skipped and no conflict print as
// "MergeResult(merged=2, skipped=1, conflicts=0)".
std::string merge_repr(const PyMergeResult& self) {
  return fmt::format("MergeResult(merged={}, skipped={}, conflicts={})", self.result.merged_keys.size(),
                     self.result.skipped_keys.size(), self.result.conflicts.size());
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

// The adapters sit in an unnamed namespace inside plan, while this member belongs to verided::py;
// the using-directive lets them be named here as template arguments.
ClassDef<plan::PyScopeProjection> PyClass<plan::PyScopeProjection>::define() {
  using namespace plan;
  // The names in braces are the Python keyword names, listed in the order of the function's
  // parameters without self. Reordering one side alone would bind arguments to the wrong
  // parameters.
  return ClassDef<PyScopeProjection>("ScopeProjection", kScopeProjectionDoc)
      .constructor<&new_projection>({"allow_patterns", arg("deny_patterns", none)})
      .static_method<&unrestricted_projection>("unrestricted",
                                               "Creates an unrestricted projection that permits all keys.")
      .method<&projection_permits>("permits", "Returns True if the given key is permitted by this projection.",
                                   {"key"})
      .method<&projection_is_subset_of>("is_subset_of",
                                        "Returns True if this projection is a (conservative) subset of `parent`.",
                                        {"parent"})
      .getter<&projection_allow>("allow_patterns", "Returns the allow patterns.")
      .getter<&projection_deny>("deny_patterns", "Returns the deny patterns.")
      .repr<&projection_repr>();
}

ClassDef<plan::PyContextScope> PyClass<plan::PyContextScope>::define() {
  using namespace plan;
  // No constructor is registered: scopes are obtained from root() or create_child(), both of which
  // validate the owner id. The none default of write_projection arrives as an empty optional,
  // which selects the copy of the read projection.
  return ClassDef<PyContextScope>("ContextScope", kContextScopeDoc)
      .static_method<&root_scope>("root", "Creates a root scope with unrestricted projections.", {"owner_id"})
      .method<&scope_create_child>("create_child",
                                   "Creates a child scope. The read projection must be a subset of this scope's; "
                                   "the write projection defaults to the read projection.",
                                   {"owner_id", "read_projection", arg("write_projection", none)})
      .method<&scope_get>("get",
                          "Gets a value, traversing the parent chain. Returns None when the key is denied by "
                          "projection, above clearance, or not found.",
                          {"key"})
      .method<&scope_set>("set", "Sets a value in this scope. `value` is any JSON-serializable Python object.",
                          {"key", "value"})
      .method<&scope_remove>("remove",
                             "Removes a key from this scope's local data only; afterwards get() traverses to the "
                             "parent again.",
                             {"key"})
      .method<&scope_visible_keys>("visible_keys", "Returns a sorted list of all keys visible to this scope.")
      .method<&scope_snapshot>("snapshot", "Returns a snapshot of all visible key-value pairs as a dict.")
      .method<&scope_merge>("merge_child_results",
                            "Merges a child scope's writes back into this scope and returns a MergeResult.",
                            {"child"})
      .getter<&scope_id_text>("scope_id", "Returns the scope ID as a UUID string.")
      .getter<&scope_owner_id>("owner_id", "Returns the owner ID as a UUID string.")
      .repr<&scope_repr>();
}

ClassDef<plan::PyMergeResult> PyClass<plan::PyMergeResult>::define() {
  using namespace plan;
  // Registers getters and a repr but no constructor; merge_child_results() is what produces these
  // objects here.
  return ClassDef<PyMergeResult>("MergeResult", kMergeResultDoc)
      .getter<&merge_merged>("merged_keys", "Keys successfully merged into the parent.")
      .getter<&merge_skipped>("skipped_keys", "Keys the child wrote but that were outside its write_projection.")
      .getter<&merge_conflicts>("conflict_count", "Number of conflicts resolved during the merge.")
      .repr<&merge_repr>();
}

}  // namespace verided::py
