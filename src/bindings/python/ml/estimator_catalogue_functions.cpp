/*
 * Exposes two argument-free lookups of the library's estimator registry to Python, each asking the
 * registry again at call time so that no copy is kept here.
 */
#include "bindings/python/ml/estimator_catalogue_functions.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/python/frame/module_ops.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::py::ml {

namespace {

// The order promised here is the registry's own, because list_estimators passes the names through
// without sorting them.
constexpr const char kListEstimatorsDoc[] =
    "List all registered estimator names.\n"
    "\n"
    "Returns:\n"
    "    A new list of str, the most recently registered estimator first.";

constexpr const char kEstimatorCountDoc[] = "Get the total number of registered estimators.";

std::vector<std::string> list_estimators() { return ::verided::ml::registry::registered_estimator_names(); }

std::uint64_t estimator_count() { return ::verided::ml::registry::estimator_count(); }

}  // namespace

PyMethodDef* list_estimators_def() { return function_def<&list_estimators>("list_estimators", kListEstimatorsDoc); }

PyMethodDef* estimator_count_def() { return function_def<&estimator_count>("estimator_count", kEstimatorCountDoc); }

}  // namespace verided::py::ml
