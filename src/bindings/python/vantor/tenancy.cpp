// TenantContext and QueryInterceptor: constructors, accessors, representations and the
// two rewriting methods over the framework's tenant query interceptor.
#include "bindings/python/vantor/tenancy.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/py_ref.hpp"
#include "core/text_forms.hpp"
#include "vantor/tenancy/interceptor.hpp"

namespace verided::py::vantor {

namespace {

namespace tenancy = verided::vantor::tenancy;

constexpr const char kTenantContextDoc[] =
    "Multi-tenancy context for Vantor queries.\n"
    "\n"
    "Provides tenant isolation by injecting tenant ID conditions into SQL queries.\n"
    "With ``bypass`` set, tenant filtering is skipped (admin mode).\n"
    "\n"
    "Args:\n"
    "    tenant_id: The tenant identifier.\n"
    "    column_name: The column holding the tenant identifier (default \"tenant_id\").\n"
    "    bypass: Skip tenant filtering (admin mode; default False).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "ctx = TenantContext(\"acme-001\", column_name=\"org_id\")\n"
    "tx = vantor.transaction_with_tenant(\"acme-001\")\n"
    "```\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``column_name`` is not a valid SQL identifier of at most\n"
    "        63 bytes.";

constexpr const char kQueryInterceptorDoc[] =
    "SQL query interceptor for multi-tenancy.\n"
    "\n"
    "Automatically injects tenant conditions into SQL queries (SELECT, INSERT,\n"
    "UPDATE, DELETE) based on the associated ``TenantContext``.\n"
    "\n"
    "Args:\n"
    "    tenant_context: The tenant context to use for interception.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "ctx = TenantContext(\"acme-001\")\n"
    "interceptor = QueryInterceptor(ctx)\n"
    "result = interceptor.intercept_query(\"SELECT * FROM orders\")\n"
    "# result[\"sql\"] contains the tenant-filtered query\n"
    "```\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``column_name_override`` is not a valid SQL\n"
    "        identifier of at most 63 bytes. The override is a second user\n"
    "        entry point to the same identifier check as\n"
    "        :class:`TenantContext`, so it refuses the same way rather than\n"
    "        aborting the interpreter.\n"
    "\n"
    "Maintainers: ``column_name_override`` is documented here and under Raises; keep\n"
    "both in step with the constructor and with :class:`TenantContext`'s own check.";

constexpr const char kInterceptQueryDoc[] =
    "Intercept a SQL query, auto-detecting the statement type.\n"
    "\n"
    "Returns a dict with ``sql`` (modified query) and ``params`` (additional bind values).";

// ---- TenantContext

std::expected<PyTenantContext, ErrorValue> make_context(std::string tenant_id, std::string column_name, bool bypass) {
  // The framework factory decides whether the column name is acceptable, and its refusal becomes a
  // ValueError. A context made from Python has therefore passed that check before any query uses
  // it.
  auto context = tenancy::TenantContext::make(std::move(tenant_id), std::move(column_name), bypass);
  if (!context) return std::unexpected(value_error(context.error().to_string()));
  return PyTenantContext{std::move(*context)};
}

// The accessors return values, not references into the context, so nothing done with the result in
// Python changes the object.
bool context_is_bypass(const PyTenantContext& self) { return self.context.bypass; }
std::string context_tenant_id(const PyTenantContext& self) { return self.context.tenant_id; }
std::string context_column_name(const PyTenantContext& self) { return self.context.column_name; }

// Texts are inserted as they are, without quotes, and the flag is spelled in lower case.
// TenantContext("acme-001") reads TenantContext(tenant_id=acme-001, column=tenant_id,
// bypass=false).
std::string context_repr(const PyTenantContext& self) {
  return "TenantContext(tenant_id=" + self.context.tenant_id + ", column=" + self.context.column_name +
         ", bypass=" + (self.context.bypass ? "true" : "false") + ")";
}

// ---- QueryInterceptor

std::expected<PyQueryInterceptor, ErrorValue> make_interceptor(const PyTenantContext& tenant_context,
                                                               std::optional<std::string> column_name_override) {
  // A copy, so that the override below changes this interceptor alone and leaves the caller's
  // TenantContext with its own column.
  tenancy::TenantContext context = tenant_context.context;
  if (column_name_override) {
    // Writing column_name directly does not go through TenantContext::make, so the name has to be
    // checked here. The check comes before the move, which gives the string's content away.
    if (auto ok = tenancy::check_tenant_column_name(*column_name_override); !ok)
      return std::unexpected(value_error(ok.error().to_string()));
    context.column_name = std::move(*column_name_override);
  }
  // Apart from an overridden column the context is carried over whole, so the tenant identifier
  // and the bypass flag are those of the source object.
  return PyQueryInterceptor{std::move(context)};
}

// {"sql": the rewritten text, "params": the display text of each added bind value}.
std::expected<PyRef, ErrorValue> interception_result(const tenancy::InterceptedQuery& q) {
  // The length is passed explicitly, so a zero character inside the text does not cut it short.
  // The bytes are decoded as UTF-8; if that fails the result is null and a Python exception is
  // set.
  PyRef sql = PyRef::steal(PyUnicode_FromStringAndSize(q.sql.data(), static_cast<Py_ssize_t>(q.sql.size())));
  PyRef params = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(q.params.size())));
  PyRef dict = PyRef::steal(PyDict_New());
  // One test covers the three objects. If one is missing, the PyRef holders release those that
  // were made, and the pending Python exception is handed on.
  if (!sql || !params || !dict) return std::unexpected(pending_error());
  // PyList_New(n) makes a list of n empty slots, which must be filled before Python code sees it.
  // Returning early from the loop is allowed, since freeing a list skips slots that are still
  // empty.
  for (std::size_t i = 0; i < q.params.size(); ++i) {
    // Kept in a named variable because the next call reads the characters through its pointer.
    const std::string text = q.params[i].to_text();
    PyObject* item = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (item == nullptr) return std::unexpected(pending_error());
    // The index stays below the size the list was made with, so the slot exists. The item must not
    // be released here afterwards, as the list now owns it.
    PyList_SetItem(params.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  // Unlike PyList_SetItem, this call takes its own reference to the value, so sql and params still
  // release theirs when they go out of scope.
  if (PyDict_SetItemString(dict.get(), "sql", sql.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "params", params.get()) < 0)
    return std::unexpected(pending_error());
  return dict;
}

// The rewrite runs under the interpreter lock: it is a short text computation.
template <auto Rewrite>
std::expected<PyRef, ErrorValue> intercept(const PyQueryInterceptor& self, std::string_view sql) {
  // The framework interceptor is built anew for each call from the stored context, so one call
  // leaves nothing behind in it for the next.
  const tenancy::QueryInterceptor interceptor(self.context, "?", std::nullopt);
  // Rewrite is a pointer to a member function fixed at compile time. The two Python methods share
  // this body and differ only in the member they name: rewrite_sql for intercept_query,
  // rewrite_where for intercept_select.
  auto rewritten = (interceptor.*Rewrite)(sql);
  // A failed rewrite is a RuntimeError, whereas a refused column name in the constructors is a
  // ValueError.
  if (!rewritten) return std::unexpected(runtime_error("interception failed: " + rewritten.error().to_string()));
  return interception_result(*rewritten);
}

// Builds a new TenantContext object on each access, so it is not the object given to the
// constructor. If an override was given, its column_name shows the override.
PyTenantContext interceptor_context(const PyQueryInterceptor& self) { return PyTenantContext{self.context}; }

std::string interceptor_repr(const PyQueryInterceptor& self) {
  return "QueryInterceptor(tenant_id=" + core::text_forms::string_debug(self.context.tenant_id) + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// The defaults live here and not in make_context: TenantContext("acme-001") arrives there with
// column_name "tenant_id" and bypass false.
ClassDef<vantor::PyTenantContext> PyClass<vantor::PyTenantContext>::define() {
  using namespace vantor;
  return ClassDef<PyTenantContext>("TenantContext", kTenantContextDoc)
      .constructor<&make_context>({"tenant_id", arg("column_name", "tenant_id"), arg("bypass", false)})
      .method<&context_is_bypass>("is_bypass", "Whether tenant filtering is bypassed (admin mode).")
      .getter<&context_tenant_id>("tenant_id", "The tenant identifier.")
      .getter<&context_column_name>("column_name", "The column name used for tenant filtering.")
      .repr<&context_repr>();
}

// Leaving out column_name_override passes nullopt, and make_interceptor then keeps the column of
// the given context.
ClassDef<vantor::PyQueryInterceptor> PyClass<vantor::PyQueryInterceptor>::define() {
  using namespace vantor;
  return ClassDef<PyQueryInterceptor>("QueryInterceptor", kQueryInterceptorDoc)
      .constructor<&make_interceptor>({"tenant_context", arg("column_name_override", none)})
      .method<&intercept<&tenancy::QueryInterceptor::rewrite_sql>>("intercept_query", kInterceptQueryDoc, {"sql"})
      .method<&intercept<&tenancy::QueryInterceptor::rewrite_where>>("intercept_select", "Intercept a SELECT query.",
                                                                    {"sql"})
      .getter<&interceptor_context>("tenant_context", "The underlying tenant context.")
      .repr<&interceptor_repr>();
}

}  // namespace verided::py
