// VantorExpress grouped figures: rows per value of a column, a column's total per value of
// another, and any list of COUNT/SUM/AVG/MIN/MAX over zero or more grouping columns, each
// plain and per tenant. One dict per group, masked for the caller's clearance by the
// framework. Every argument is converted before the clearance is installed.
#include <utility>

#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/express_methods.hpp"

namespace verided::py::vantor {

namespace {

// Shared body of `aggregate` and `aggregate_with_tenant`. An absent `tenant_id` means the plain
// form, and `label` is the name of the Python method, used in the empty-list error and handed on
// to `run_express`.
std::expected<Records, ErrorValue> run_aggregate(const PyVantorExpress& self, std::string model_name,
                                                 std::vector<PyAggregateSpec> specs, std::vector<std::string> group_by,
                                                 std::optional<FilterList> filters,
                                                 std::optional<std::string> tenant_id, const char* label) {
  // Refused before the model is looked up: an empty SELECT list is never worth a round trip.
  if (specs.empty()) return std::unexpected(value_error(std::string(label) + " requires at least one AggregateSpec"));
  // Unwraps the binding's specs into the framework's type, keeping their order. `specs` was taken
  // by value, so moving out of it empties only this call's own vector.
  std::vector<verided::vantor::query::AggregateSpec> copies;
  copies.reserve(specs.size());
  for (auto& s : specs) copies.push_back(std::move(s.spec));
  // An empty `group_by` is passed on unchecked, since grouping by no column is allowed; only an
  // empty spec list is refused.
  auto operation = self.inner->aggregate(std::move(model_name), std::move(copies), std::move(group_by),
                                         native_filters(std::move(filters)), std::move(tenant_id));
  return run_express(self, std::move(operation), label);
}

// Shared body of the two row-count methods. Unlike `run_aggregate` it has nothing to refuse up
// front, because the one grouping column is a required argument.
std::expected<Records, ErrorValue> run_count_by(const PyVantorExpress& self, std::string model_name,
                                                std::string group_by, std::optional<FilterList> filters,
                                                std::optional<std::string> tenant_id, const char* label) {
  auto operation = self.inner->count_by(std::move(model_name), std::move(group_by),
                                        native_filters(std::move(filters)), std::move(tenant_id));
  return run_express(self, std::move(operation), label);
}

// `field` is the column that is totalled and `group_by` the one whose values form the groups. Both
// are strings, so swapping them compiles and asks for a different query.
std::expected<Records, ErrorValue> run_sum_by(const PyVantorExpress& self, std::string model_name, std::string field,
                                              std::string group_by, std::optional<FilterList> filters,
                                              std::optional<std::string> tenant_id, const char* label) {
  auto operation = self.inner->sum_by(std::move(model_name), std::move(field), std::move(group_by),
                                      native_filters(std::move(filters)), std::move(tenant_id));
  return run_express(self, std::move(operation), label);
}

}  // namespace

// Passes `std::nullopt` as the tenant, which is how the helper tells the plain form from the
// tenant form.
std::expected<Records, ErrorValue> count_by(const PyVantorExpress& self, std::string model_name, std::string group_by,
                                            std::optional<FilterList> filters) {
  return run_count_by(self, std::move(model_name), std::move(group_by), std::move(filters), std::nullopt,
                      "count_by");
}

// The tenant is a required string here and becomes a filled optional in the helper. An empty
// string is therefore still passed as a tenant and does not turn into the plain form.
std::expected<Records, ErrorValue> count_by_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                        std::string group_by, std::string tenant_id,
                                                        std::optional<FilterList> filters) {
  // The helper takes the filters before the tenant, the reverse of this method's own order, where
  // the required tenant precedes the optional filters.
  return run_count_by(self, std::move(model_name), std::move(group_by), std::move(filters), std::move(tenant_id),
                      "count_by_with_tenant");
}

// For a total of `amount` per `region`, `field` is "amount" and `group_by` is "region"; the helper
// expects them in that same order.
std::expected<Records, ErrorValue> sum_by(const PyVantorExpress& self, std::string model_name, std::string field,
                                          std::string group_by, std::optional<FilterList> filters) {
  return run_sum_by(self, std::move(model_name), std::move(field), std::move(group_by), std::move(filters),
                    std::nullopt, "sum_by");
}

// Four strings stand side by side in this signature, so the compiler cannot catch a wrong order.
// Check a change against the argument names registered for Python.
std::expected<Records, ErrorValue> sum_by_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                      std::string field, std::string group_by, std::string tenant_id,
                                                      std::optional<FilterList> filters) {
  return run_sum_by(self, std::move(model_name), std::move(field), std::move(group_by), std::move(filters),
                    std::move(tenant_id), "sum_by_with_tenant");
}

// An empty spec list comes back as a value error reading "aggregate requires at least one
// AggregateSpec".
std::expected<Records, ErrorValue> aggregate(const PyVantorExpress& self, std::string model_name,
                                             std::vector<PyAggregateSpec> specs, std::vector<std::string> group_by,
                                             std::optional<FilterList> filters) {
  return run_aggregate(self, std::move(model_name), std::move(specs), std::move(group_by), std::move(filters),
                       std::nullopt, "aggregate");
}

// Differs from `aggregate` only in the tenant and the label, so an empty spec list is refused here
// too, under the name "aggregate_with_tenant".
std::expected<Records, ErrorValue> aggregate_with_tenant(const PyVantorExpress& self, std::string model_name,
                                                         std::vector<PyAggregateSpec> specs,
                                                         std::vector<std::string> group_by, std::string tenant_id,
                                                         std::optional<FilterList> filters) {
  return run_aggregate(self, std::move(model_name), std::move(specs), std::move(group_by), std::move(filters),
                       std::move(tenant_id), "aggregate_with_tenant");
}

}  // namespace verided::py::vantor
