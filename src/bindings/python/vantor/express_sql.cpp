// VantorExpress raw SQL and transactions: one statement as written, with `?` bind values,
// on a connection of its own; and a transaction begun on the engine's primary pool, handed
// to Python as a `VantorTransaction` that knows the models registered so far.
#include <utility>

#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/express_methods.hpp"
#include "bindings/python/vantor/vantor_transaction.hpp"
#include "vantor/connection/transaction.hpp"

namespace verided::py::vantor {

namespace {

std::vector<verided::vantor::model::ModelDefinition> model_snapshot(const verided::vantor::express::VantorExpress& express) {
  std::vector<verided::vantor::model::ModelDefinition> models;
  for (const auto& m : express.models()) models.push_back(*m);
  return models;
}

}  // namespace

PyRef express_transaction(const PyVantorExpress& self) {
  GuardedRuntime runtime = transaction_runtime(self.runtime);
  auto begun = call_engine(runtime, verided::vantor::connection::begin(*self.inner->engine()), "failed to begin transaction");
  return new_transaction_object(std::move(runtime), std::move(begun), model_snapshot(*self.inner));
}

std::expected<Records, ErrorValue> express_execute_raw(const PyVantorExpress& self, std::string sql,
                                                       std::optional<ListRef> params) {
  auto values = bind_values(params);
  if (!values) return std::unexpected(std::move(values.error()));
  return call_on_calling_thread(self.runtime,
                                self.inner->engine()->execute_raw(std::move(sql), std::move(*values)),
                                "SQL execution failed");
}

}  // namespace verided::py::vantor
