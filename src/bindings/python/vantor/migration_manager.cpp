// MigrationManager: construction, the five methods over the framework's migration manager,
// the status dictionary and the class definition.
#include "bindings/python/vantor/migration_manager.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vantor/descriptors.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "core/text_forms.hpp"
#include "vantor/migration/manager.hpp"

namespace verided::py {

// Lets Python code generate, apply, roll back and list schema migrations and read their status. A
// PyMigrationManager holds only a runtime; each database call names its engine, takes that
// engine's raw target and hands the framework's migration operation to call_engine, which runs it
// on the manager's runtime. Failures come back as error values and are returned without a result
// object. Results are moved into Python-facing types, and the status is turned into a dictionary
// by the conversion defined first, which must be declared before the class definition uses it.
template <>
struct ToPython<verided::vantor::migration::MigrationStatus> {
  static PyObject* convert(verided::vantor::migration::MigrationStatus s) {
    return DictBuilder()
        .add("applied_count", static_cast<std::uint64_t>(s.applied_count))
        .add("last_applied_version", std::move(s.last_applied_version))
        .add("has_pending", s.has_pending)
        .add("pending_count", static_cast<std::uint64_t>(s.pending_count))
        .finish()
        .release();
  }
};

}  // namespace verided::py

namespace verided::py::vantor {

namespace {

namespace migration = verided::vantor::migration;

constexpr const char kMigrationManagerDoc[] =
    "Schema migration manager for Vantor databases.\n"
    "\n"
    "Compares registered ModelDefinition schemas against the actual database,\n"
    "generates ALTER TABLE / CREATE TABLE migration steps, and tracks applied\n"
    "migrations in a ``_verided_migrations`` table.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "mgr = MigrationManager()\n"
    "migration = mgr.generate_migration(vt)\n"
    "mgr.apply(migration, vt)\n"
    "applied = mgr.list_applied(vt)\n"
    "mgr.rollback(migration.version, vt)\n"
    "```";

constexpr const char kManagerGenerateDoc[] =
    "Generate a migration by diffing registered models against the live database.\n"
    "\n"
    "Args:\n"
    "    vantor: The Vantor connection with registered models.\n"
    "\n"
    "Returns:\n"
    "    Migration: The generated migration with up/down SQL.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If there are no schema differences or introspection fails.";

constexpr const char kManagerApplyDoc[] =
    "Apply a migration: run all up_sql statements and record in the tracking table.\n"
    "\n"
    "Args:\n"
    "    migration: The Migration to apply.\n"
    "    vantor: The Vantor connection.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the migration has already been applied or SQL fails.";

constexpr const char kManagerRollbackDoc[] =
    "Roll back a specific migration version: run down_sql and remove from tracking.\n"
    "\n"
    "Args:\n"
    "    version: The migration version string to roll back.\n"
    "    vantor: The Vantor connection.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the version is not found or SQL fails.";

constexpr const char kManagerListAppliedDoc[] =
    "List all applied migrations, ordered by version (ascending).\n"
    "\n"
    "Args:\n"
    "    vantor: The Vantor connection.\n"
    "\n"
    "Returns:\n"
    "    list[Migration]: Applied migrations with metadata.";

// The four keys and their types repeat what the ToPython conversion of MigrationStatus writes, so
// a key added or renamed there has to be changed here too.
constexpr const char kManagerStatusDoc[] =
    "Get the current migration status.\n"
    "\n"
    "Returns a dict with keys:\n"
    "    - ``applied_count`` (int): Number of applied migrations.\n"
    "    - ``last_applied_version`` (str | None): Version of the last applied migration.\n"
    "    - ``has_pending`` (bool): Whether there are pending schema changes.\n"
    "    - ``pending_count`` (int): Number of pending changes.\n"
    "\n"
    "Args:\n"
    "    vantor: The Vantor connection with registered models.\n"
    "\n"
    "Returns:\n"
    "    dict: Migration status information.";

// No database is involved yet: a manager can be created before an engine exists. If the runtime
// cannot be started, its error is passed on unchanged and no manager is created.
std::expected<PyMigrationManager, ErrorValue> make_manager() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The runtime is moved into its guard straight away, so the manager is its single owner from
  // here on.
  return PyMigrationManager{GuardedRuntime::wrap(std::move(*runtime))};
}

// The name is a framework constant, the same for each manager, which is why the object is not
// read.
std::string manager_table_name(const PyMigrationManager&) { return std::string(migration::kTrackingTable); }

// Every method runs its operation on the manager's own runtime against the engine's
// database; a failure is raised as "{method} failed: {error}".
std::expected<PyMigration, ErrorValue> manager_generate_migration(const PyMigrationManager& self, const PyVantor& vantor) {
  // The comparison needs both sides from the same engine: the raw target for the live tables and
  // the registered models for the wanted schema. The engine must stay alive until call_engine
  // returns, which the shared borrow of the argument ensures.
  auto generated = call_engine(self.runtime,
                               migration::generate_migration(vantor.engine->raw_target(),
                                                             vantor.engine->models().models()),
                               "generate_migration failed");
  // The error already carries its label from call_engine, so it is moved on without adding more
  // text.
  if (!generated) return std::unexpected(std::move(generated.error()));
  return PyMigration{std::move(*generated)};
}

// The Migration object is read, never changed: its applied_at stays as it was.
std::expected<void, ErrorValue> manager_apply(const PyMigrationManager& self, const PyMigration& migration,
                                      const PyVantor& vantor) {
  // The parameter has the same name as the namespace alias, yet both work here: a name in front of
  // :: is looked up only among namespaces, types and templates, so migration::apply finds the
  // framework's function, while migration.migration reads the member of the argument.
  return call_engine(self.runtime, migration::apply(vantor.engine->raw_target(), migration.migration),
                     "apply migration failed");
}

std::expected<void, ErrorValue> manager_rollback(const PyMigrationManager& self, std::string version,
                                         const PyVantor& vantor) {
  // The version is moved into the operation, so the operation does not depend on this function's
  // parameter for its text.
  return call_engine(self.runtime, migration::rollback(vantor.engine->raw_target(), std::move(version)),
                     "rollback migration failed");
}

std::expected<std::vector<PyMigration>, ErrorValue> manager_list_applied(const PyMigrationManager& self,
                                                                 const PyVantor& vantor) {
  // Passes the bare operation name with Label::Operation, where the other calls pass a phrase that
  // already ends in "failed". Adding "failed" to this text would change the message.
  auto applied = call_engine(self.runtime, migration::list_applied(vantor.engine->raw_target()), "list_applied",
                             Label::Operation);
  if (!applied) return std::unexpected(std::move(applied.error()));
  std::vector<PyMigration> out;
  // One allocation is enough because the final size is known. The records are moved out in the
  // order received, and an empty history gives an empty list, not an error.
  out.reserve(applied->size());
  for (auto& m : *applied) out.push_back(PyMigration{std::move(m)});
  return out;
}

// Needs the registered models as well as the database, since pending changes are a comparison of
// the two. The returned struct becomes a Python dict through the ToPython conversion at the top.
std::expected<migration::MigrationStatus, ErrorValue> manager_status(const PyMigrationManager& self, const PyVantor& vantor) {
  return call_engine(self.runtime, migration::status(vantor.engine->raw_target(), vantor.engine->models().models()),
                     "status failed");
}

// Shows the tracking table only; two managers therefore print alike, whichever engines they have
// been used with.
std::string manager_repr(const PyMigrationManager&) {
  return "MigrationManager(table=" + core::text_forms::string_debug(migration::kTrackingTable) + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// The argument names listed for each method follow the order of the C++ parameters after the
// manager itself. The constructor takes no arguments because the engine is given per call.
ClassDef<vantor::PyMigrationManager> PyClass<vantor::PyMigrationManager>::define() {
  using namespace vantor;
  return ClassDef<PyMigrationManager>("MigrationManager", kMigrationManagerDoc)
      .constructor<&make_manager>()
      .getter<&manager_table_name>("table_name", "The name of the tracking table.")
      .method<&manager_generate_migration>("generate_migration", kManagerGenerateDoc, {"vantor"})
      .method<&manager_apply>("apply", kManagerApplyDoc, {"migration", "vantor"})
      .method<&manager_rollback>("rollback", kManagerRollbackDoc, {"version", "vantor"})
      .method<&manager_list_applied>("list_applied", kManagerListAppliedDoc, {"vantor"})
      .method<&manager_status>("status", kManagerStatusDoc, {"vantor"})
      .repr<&manager_repr>();
}

}  // namespace verided::py
