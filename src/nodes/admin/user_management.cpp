// UserManagementNode: shapes the user record a create, read, update, soft delete, list or
// search request implies, stamps ids and times, and logs every change for audit. It keeps
// no user store: a created or updated user exists only in the output, for later nodes of
// the workflow to store, and read, list and search answer from the request alone.
#include <chrono>

#include "core/result_try.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::admin {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kUserType = "UserManagementNode";
constexpr std::string_view kUserTarget = "verided_nodes::admin::user_management";

// The order of the operation words is bound to kUserOperations, which is indexed by it. `user_id`
// and `user_data` are not marked required because only some operations need them; those operations
// refuse a missing one themselves.
const workflow::NodeSettings& user_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: create, read, update, delete, list, search",
       .required = true,
       .words = {"create", "read", "update", "delete", "list", "search"}},
      {.key = "user_id", .kind = SettingKind::Text, .description = "User ID (for read/update/delete)"},
      {.key = "user_data", .kind = SettingKind::Object, .description = "User data object (for create/update)"},
      {.key = "filters", .kind = SettingKind::Object, .description = "Filter criteria (for list/search)"},
      {.key = "page", .kind = SettingKind::Integer, .description = "Page number (default: 1)",
       .default_value = Value(1)},
      {.key = "page_size", .kind = SettingKind::Integer, .description = "Page size (default: 20)",
       .default_value = Value(20)},
  }};
  return declared;
}

// One list serves all six operations, and each returns just its own part of it. A delete, for
// example, gives `deleted`, `user_id`, `deleted_at` and `success`, but no `user`.
std::vector<workflow::ParamDef> user_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"user", K::Object, false, std::nullopt, "User object (for create/read/update)"},
       {"users", ParamType::array_of(K::Object), false, std::nullopt, "Array of user objects (for list/search)"},
       {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
       {"total", K::Integer, false, std::nullopt, "Total user count (for list)"},
       {"page", K::Integer, false, std::nullopt, "Current page number (for list)"},
       {"deleted", K::Boolean, false, std::nullopt, "Whether the user was soft-deleted"},
       {"user_id", K::String, false, std::nullopt, "The soft-deleted user's ID (for delete)"},
       {"deleted_at", K::String, false, std::nullopt, "When the user was soft-deleted (for delete)"}},
      d);
}

// The current UTC time, "2026-03-01T08:15:00.250+00:00".
std::string timestamp_now() {
  // The tick length of system_clock differs between platforms; the cast gives the conversion below
  // nanoseconds on each of them.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return core::rfc3339_utc(core::UtcTime::from(now));
}

// A copy of the inputs' `user_data` Object (the declaration has judged its kind).
Result<ValueMap, NodeError> require_user_data(const ValueMap& inputs) {
  // The lookup yields a pointer into the inputs, which are const. Returning a copy lets create and
  // update add their own fields to the record.
  const ValueMap* given = node_config::find_object(inputs, "user_data");
  if (given == nullptr) return std::unexpected(NodeError::missing_input("user_data"));
  return *given;
}

// The one path by which create, update and soft_delete write their audit entry, so all three share
// a level and a target. They pass the operation, the id and, for a delete, the time, but not the
// user data.
void log_change(std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(observability::Level::Info, kUserTarget, message, std::move(fields));
}

// Takes the id from the data when it holds one as text and otherwise makes a new UUID. Times
// already present in the data are kept, so an imported record does not lose its creation time.
NodeResult create(const settings::Values&, const ValueMap& inputs) {
  VERIDED_TRY(data, require_user_data(inputs));
  const core::SharedText* given_id = node_config::find_string(*data, "id");
  // The id is copied out here because `given_id` points into the data, which the next statement
  // moves away.
  std::string id = given_id != nullptr ? std::string(given_id->view()) : core::Uuid::new_v4().to_string();
  ValueMap user = std::move(*data);
  user.insert("id", Value::from_str(id));
  // Read once, so a record that brings neither time gets the same value for `created_at` and
  // `updated_at`.
  const std::string now = timestamp_now();
  if (!user.contains("created_at")) user.insert("created_at", Value::from_str(now));
  if (!user.contains("updated_at")) user.insert("updated_at", Value::from_str(now));
  log_change("user created", {{"operation", "create"}, {"user_id", std::move(id)}});
  return ValueMap{{"user", Value(std::move(user))}, {"success", Value(true)}};
}

// No lookup takes place: the answer is built from the given id, and a request without one is
// refused.
NodeResult read(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(id, required_text(now, "user_id"));
  return ValueMap{{"user", Value(ValueMap{{"id", Value::from_string(std::move(*id))}, {"found", Value(true)}})},
                  {"success", Value(true)}};
}

// The id is tested before the data, so a request lacking both is refused for `user_id`. Unlike
// create, this stamps `updated_at` without first asking whether the data has one, and it adds no
// `created_at`.
NodeResult update(const settings::Values& now, const ValueMap& inputs) {
  VERIDED_TRY(id, required_text(now, "user_id"));
  VERIDED_TRY(data, require_user_data(inputs));
  ValueMap user = std::move(*data);
  user.insert("id", Value::from_str(*id));
  user.insert("updated_at", Value::from_string(timestamp_now()));
  log_change("user updated", {{"operation", "update"}, {"user_id", std::move(*id)}});
  return ValueMap{{"user", Value(std::move(user))}, {"success", Value(true)}};
}

NodeResult soft_delete(const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(id, required_text(now, "user_id"));
  // One reading of the clock serves both the log entry and the output, so the two agree. The entry
  // takes copies because the originals are moved into the result afterwards.
  std::string deleted_at = timestamp_now();
  log_change("user soft-deleted", {{"operation", "soft_delete"}, {"user_id", *id}, {"deleted_at", deleted_at}});
  return ValueMap{{"deleted", Value(true)},
                  {"user_id", Value::from_string(std::move(*id))},
                  {"deleted_at", Value::from_string(std::move(deleted_at))},
                  {"success", Value(true)}};
}

// The list is empty and the total 0 whatever the request; `page` is handed back as given, 1 by
// default.
NodeResult list(const settings::Values& now, const ValueMap&) {
  return ValueMap{{"users", Value(Array{})}, {"total", Value(0)}, {"page", Value(now.integer("page"))}, {"success", Value(true)}};
}

// Answers like list, but without a `page` key.
NodeResult search(const settings::Values&, const ValueMap&) {
  return ValueMap{{"users", Value(Array{})}, {"total", Value(0)}, {"success", Value(true)}};
}

using Operation = NodeResult (*)(const settings::Values&, const ValueMap&);

// In the order of the operation's words.
constexpr Operation kUserOperations[] = {create, read, update, soft_delete, list, search};

// The word's index selects the function: "delete" is word 3 and runs soft_delete. A new operation
// needs its word and its table entry at the same position. The settings and inputs are held by
// value, so the references passed on stay valid during the call.
async::Task<NodeResult> execute_user_management(const settings::Values&, settings::Values now, ValueMap inputs) {
  co_return kUserOperations[now.word("operation")](now, inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> user_management_factory() {
  // The factory is given a reference to the static declaration, the output list and the handler;
  // no state is shared between runs.
  return builtin::declared_function_factory(catalogue::row(kUserType, "admin"), user_settings(),
                                            &user_outputs, &execute_user_management);
}

void register_user_management_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(user_management_factory());
}

}  // namespace verided::nodes::admin
