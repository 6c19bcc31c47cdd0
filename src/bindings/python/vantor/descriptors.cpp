// Migration, AggregateOp, AggregateSpec and ComplianceTag: static constructors, read-only
// attributes, representations, and the value equality and stable hash of ComplianceTag.
#include "bindings/python/vantor/descriptors.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/vantor/enumeration_hash.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::query::AggregateOp;
using core::text_forms::string_debug;

// Wraps small framework values as Python classes whose attributes can be read but not set.
// Enumerated values come from argument-free static constructors, one template instance per
// enumerator, and are turned back into text by switches over the same enumerators. A spec can be
// built from a typed operation or from a dict; the dict path first checks keys, then reads texts,
// then looks up the operation name, and returns the first error it meets. Getters return copies or
// new wrappers, so Python code cannot alter the wrapped value through them.
constexpr const char kMigrationDoc[] =
    "A single schema migration.\n"
    "\n"
    "Produced by the migration manager; read-only.";

constexpr const char kAggregateOpDoc[] = "Aggregate operation type for grouped queries.";

constexpr const char kAggregateSpecDoc[] =
    "One aggregate column of a grouped query.\n"
    "\n"
    "Args:\n"
    "    op: The AggregateOp to apply.\n"
    "    field: The column to aggregate, or \"*\" for COUNT(*).\n"
    "    alias: The result column name; when omitted it defaults to \"{op}_{field}\"\n"
    "        (e.g. \"sum_amount\").\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "spec = AggregateSpec(AggregateOp.sum(), \"amount\", \"total\")\n"
    "```";

constexpr const char kComplianceTagDoc[] = "Regulatory compliance framework tag for a field.";

// ---- Migration

std::string migration_version(const PyMigration& m) { return m.migration.version; }
std::string migration_description(const PyMigration& m) { return m.migration.description; }
// Returned by value: changing the list in Python leaves the migration's own statements as they
// were.
std::vector<std::string> migration_up(const PyMigration& m) { return m.migration.up_sql; }
std::vector<std::string> migration_down(const PyMigration& m) { return m.migration.down_sql; }
std::string migration_checksum(const PyMigration& m) { return m.migration.checksum; }
std::optional<std::string> migration_applied_at(const PyMigration& m) {
  // A missing time means the migration is pending, and it reaches the caller as none, not as an
  // empty string.
  if (!m.migration.applied_at) return std::nullopt;
  return core::rfc3339_utc(core::UtcTime::from(*m.migration.applied_at));
}
std::string migration_repr(const PyMigration& m) {
  // Shows whether the migration was applied, not when, and leaves out the SQL and checksum. The
  // parentheses around the conditional are needed because + binds tighter than ?:.
  return "Migration(version=" + string_debug(m.migration.version) +
         ", description=" + string_debug(m.migration.description) +
         ", applied=" + (m.migration.applied_at ? "true" : "false") + ")";
}

// ---- AggregateOp

std::string_view desc_op_name(AggregateOp op) {
  // These lower-case names are also the ones from_dict accepts, so changing one changes which
  // dicts are valid. There is no default case, which lets a compiler warn when an enumerator is
  // added.
  switch (op) {
    case AggregateOp::Count: return "count";
    case AggregateOp::Sum: return "sum";
    case AggregateOp::Avg: return "avg";
    case AggregateOp::Min: return "min";
    case AggregateOp::Max: return "max";
  }
  // Reached only by a value outside the enumeration; the function must still return something.
  return "count";
}

// Searches through desc_op_name instead of keeping a second table, so the two directions cannot
// disagree. The match is exact: "sum" gives Sum, while "SUM" gives none. A new operation must also
// be added to this list, or its name will not be found.
std::optional<AggregateOp> op_from_name(std::string_view name) {
  for (AggregateOp op : {AggregateOp::Count, AggregateOp::Sum, AggregateOp::Avg, AggregateOp::Min, AggregateOp::Max})
    if (desc_op_name(op) == name) return op;
  return std::nullopt;
}

// static_method takes its function as a template argument, so each operation needs a function of
// its own; the template supplies one per enumerator.
template <AggregateOp Op>
PyAggregateOp desc_op_of() {
  return PyAggregateOp{Op};
}

std::string desc_op_repr(const PyAggregateOp& self) { return "AggregateOp." + std::string(desc_op_name(self.op)); }

// ---- AggregateSpec

PyAggregateSpec desc_make_spec(const PyAggregateOp& op, std::string field, std::optional<std::string> alias) {
  // The field is stored as given, "*" included, and an omitted alias stays empty instead of being
  // replaced by the default name.
  return PyAggregateSpec{{op.op, std::move(field), std::move(alias)}};
}

PyAggregateOp spec_op(const PyAggregateSpec& s) { return PyAggregateOp{s.spec.op}; }
std::string spec_field(const PyAggregateSpec& s) { return s.spec.field; }
// Gives none when no alias was passed: a spec for sum over "amount" reads back none here, not
// "sum_amount".
std::optional<std::string> spec_alias(const PyAggregateSpec& s) { return s.spec.alias; }

std::string desc_spec_repr(const PyAggregateSpec& s) {
  // The operation is written with the framework's aggregate_op_name, not with desc_op_name, so
  // this text need not match the names from_dict accepts.
  std::string out = fmt::format("AggregateSpec(op={}, field={}", verided::vantor::query::aggregate_op_name(s.spec.op),
                                string_debug(s.spec.field));
  // The alias appears only if one was given, which keeps a defaulted spec distinct from one that
  // spells the same name out.
  if (s.spec.alias) out += ", alias=" + string_debug(*s.spec.alias);
  return out + ")";
}

// The text under `key`, none when absent, or the conversion's error.
std::expected<std::optional<std::string>, ErrorValue> desc_dict_text(const DictArg& d, const char* key) {
  // A missing key gives null with no exception set, so absence can be reported without clearing
  // anything. A key that is present with the value None is not absent: it goes through the string
  // conversion like any other value.
  PyObject* item = PyDict_GetItemString(d.dict.get(), key);  // borrowed
  if (item == nullptr) return std::nullopt;
  Loader<std::string> text;
  if (!text.load(item)) return std::unexpected(pending_error());
  return text.get();
}

std::expected<PyAggregateSpec, ErrorValue> desc_spec_from_dict(DictArg dict) {
  static constexpr std::string_view kKeys[] = {"op", "field", "alias"};
  // Unknown keys are refused before any value is read, so a misspelt "alais" is an error and not a
  // silently ignored alias.
  if (auto known = refuse_unknown_keys(dict.dict.get(), "AggregateSpec dict", kKeys); !known)
    return std::unexpected(std::move(known.error()));
  auto op = desc_dict_text(dict, "op");
  if (!op) return std::unexpected(std::move(op.error()));
  // The outer test above catches a failed conversion; this one looks inside the result and catches
  // an absent key. The field is handled the same way, but an absent alias is allowed.
  if (!*op) return std::unexpected(value_error("AggregateSpec dict missing required key 'op'"));
  auto field = desc_dict_text(dict, "field");
  if (!field) return std::unexpected(std::move(field.error()));
  if (!*field) return std::unexpected(value_error("AggregateSpec dict missing required key 'field'"));
  auto alias = desc_dict_text(dict, "alias");
  if (!alias) return std::unexpected(std::move(alias.error()));
  // The name is looked up last, so {"op": "median"} alone is reported as missing "field"; the
  // unknown operation is reported only once the field is there and the alias, if any, has
  // converted.
  auto parsed = op_from_name(**op);
  if (!parsed)
    return std::unexpected(
        value_error(fmt::format("unknown aggregate op: {} (expected count/sum/avg/min/max)", string_debug(**op))));
  return PyAggregateSpec{{*parsed, std::move(**field), std::move(*alias)}};
}

// ---- ComplianceTag

template <ComplianceFramework F>
PyComplianceTag desc_tag_of() {
  return PyComplianceTag{F};
}

std::string desc_tag_str(const PyComplianceTag& t) {
  // Upper-case forms, unlike the lower-case static constructors: ComplianceTag.gdpr() prints as
  // "GDPR" and its representation is "ComplianceTag.GDPR".
  switch (t.framework) {
    case ComplianceFramework::Gdpr: return "GDPR";
    case ComplianceFramework::Ccpa: return "CCPA";
    case ComplianceFramework::Hipaa: return "HIPAA";
    case ComplianceFramework::Soc2: return "SOC2";
  }
  return "GDPR";
}
std::string desc_tag_repr(const PyComplianceTag& t) { return "ComplianceTag." + desc_tag_str(t); }
// Python requires objects that compare equal to hash alike, so this must not use anything the
// equality ignores. The input is the enumerator's number, so renumbering the frameworks changes
// the input to the hash.
std::int64_t desc_tag_hash(const PyComplianceTag& t) {
  return enumeration_hash(static_cast<std::uint64_t>(t.framework));
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// No constructor and no setters are registered here, which is what makes the class read-only for
// Python code.
ClassDef<PyMigration> PyClass<PyMigration>::define() {
  return ClassDef<PyMigration>("Migration", kMigrationDoc)
      .getter<&migration_version>("version", "The unique version identifier.")
      .getter<&migration_description>("description", "Human-readable description of the migration.")
      .getter<&migration_up>("up_sql", "SQL statements to apply (move forward).")
      .getter<&migration_down>("down_sql", "SQL statements to revert (roll back).")
      .getter<&migration_checksum>("checksum", "SHA-256 checksum of the up_sql statements.")
      .getter<&migration_applied_at>("applied_at",
                                     "When this migration was applied (RFC 3339 string), or None if pending.")
      .repr<&migration_repr>();
}

ClassDef<PyAggregateOp> PyClass<PyAggregateOp>::define() {
  return ClassDef<PyAggregateOp>("AggregateOp", kAggregateOpDoc)
      .static_method<&desc_op_of<AggregateOp::Count>>("count", "COUNT aggregate operation.")
      .static_method<&desc_op_of<AggregateOp::Sum>>("sum", "SUM aggregate operation.")
      .static_method<&desc_op_of<AggregateOp::Avg>>("avg", "AVG (average) aggregate operation.")
      .static_method<&desc_op_of<AggregateOp::Min>>("min", "MIN aggregate operation.")
      .static_method<&desc_op_of<AggregateOp::Max>>("max", "MAX aggregate operation.")
      .repr<&desc_op_repr>()
      .str<&desc_op_repr>();
}

// The constructor takes an AggregateOp object, while from_dict takes the operation as text; both
// end in the same wrapped spec.
ClassDef<PyAggregateSpec> PyClass<PyAggregateSpec>::define() {
  return ClassDef<PyAggregateSpec>("AggregateSpec", kAggregateSpecDoc)
      .constructor<&desc_make_spec>({"op", "field", arg("alias", none)})
      .static_method<&desc_spec_from_dict>("from_dict",
                                      "Create an AggregateSpec from a dict.\n"
                                      "\n"
                                      "Keys: \"op\" (one of \"count\", \"sum\", \"avg\", \"min\", \"max\"; required),\n"
                                      "\"field\" (column name or \"*\"; required), \"alias\" (optional result\n"
                                      "column alias).",
                                      {"dict"})
      .getter<&spec_op>("op", "The aggregate operation.")
      .getter<&spec_field>("field", "The field name being aggregated.")
      .getter<&spec_alias>("alias", "The result column alias (None if using default).")
      .repr<&desc_spec_repr>()
      .str<&desc_spec_repr>();
}

// Keep equality and hash together: Python treats a class that defines equality without a hash as
// unhashable, so tags could no longer be used in sets or as dict keys.
ClassDef<PyComplianceTag> PyClass<PyComplianceTag>::define() {
  using F = ComplianceFramework;
  return ClassDef<PyComplianceTag>("ComplianceTag", kComplianceTagDoc)
      .static_method<&desc_tag_of<F::Gdpr>>("gdpr", "EU General Data Protection Regulation.")
      .static_method<&desc_tag_of<F::Ccpa>>("ccpa", "California Consumer Privacy Act.")
      .static_method<&desc_tag_of<F::Hipaa>>("hipaa", "Health Insurance Portability and Accountability Act.")
      .static_method<&desc_tag_of<F::Soc2>>("soc2", "Service Organization Control 2.")
      .repr<&desc_tag_repr>()
      .str<&desc_tag_str>()
      .equality()
      .hash<&desc_tag_hash>();
}

}  // namespace verided::py
