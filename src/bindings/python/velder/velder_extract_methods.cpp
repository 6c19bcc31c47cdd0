#include "bindings/python/velder/velder_extract_methods.hpp"

#include <utility>

#include "bindings/python/velder/python_handler.hpp"
#include "bindings/python/velder/typed_handlers.hpp"
#include "observability/diag.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::py::velder {

namespace obs = verided::observability;

namespace {

std::vector<verided::velder::Method> route_methods(const std::vector<PyHttpMethod>& methods) {
  std::vector<verided::velder::Method> out;
  out.reserve(methods.size());
  // The two enumerations list the methods in the same order.
  for (const PyHttpMethod& m : methods) out.push_back(static_cast<verided::velder::Method>(m.member));
  return out;
}

// The application's overrides as each request sees them. The cell keeps every real
// dependable alive, so an identity number in it names one object only.
OverrideSource override_source(std::shared_ptr<DependencyOverrideCell> cell) {
  return [cell = std::move(cell)]() {
    DependencyOverrides out;
    std::lock_guard lock(cell->mu);
    out.reserve(cell->table.size());
    for (const auto& [key, entry] : cell->table) out.emplace_back(static_cast<std::uintptr_t>(key), entry.fake.clone());
    return out;
  };
}

PyRef state_snapshot(VelderBinding& binding) {
  std::lock_guard lock(binding.state_mu);
  return binding.state ? binding.state.clone() : PyRef{};
}

std::expected<void, ErrorValue> register_typed(const PyVelder& self, std::string name, std::optional<std::string> path,
                                               std::vector<verided::velder::Method> methods, PyRef func) {
  VelderBinding& binding = *self.binding;
  auto plan = build_extract_plan(name, func.get(), state_snapshot(binding), override_source(binding.dependency_overrides));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return binding.with_inner([&](verided::velder::Velder& app) {
    verided::velder::ExtractHandlerDef def;
    def.name = std::move(name);
    def.path = std::move(path);
    def.methods = std::move(methods);
    def.input_schema = extract_input_schema(**plan);
    def.handler = extract_handler(std::move(*plan));
    app.register_extract_handler(std::move(def));
  });
}

}  // namespace

std::expected<void, ErrorValue> velder_handler_extract(const PyVelder& self, std::string name, PyRef func) {
  auto done = register_typed(self, name, std::nullopt, {}, std::move(func));
  if (done) obs::emit(obs::Level::Info, kLogTarget, "velder.handler_extract.registered", {{"handler", name}});
  return done;
}

std::expected<void, ErrorValue> velder_endpoint_extract(const PyVelder& self, std::string name, std::string path,
                                                        std::vector<PyHttpMethod> methods, PyRef func) {
  auto done = register_typed(self, name, path, route_methods(methods), std::move(func));
  if (done)
    obs::emit(obs::Level::Info, kLogTarget, "velder.endpoint_extract.registered", {{"handler", name}, {"path", path}});
  return done;
}

std::expected<void, ErrorValue> velder_endpoint(PyVelder& self, std::string path, std::vector<PyHttpMethod> methods,
                                                PyRef func, std::optional<std::vector<PyHandlerParam>> params,
                                                std::optional<PyAuthGuard> guard, BoolArg json_response) {
  std::vector<verided::velder::HandlerParam> declared;
  if (params)
    for (PyHandlerParam& p : *params) declared.push_back(std::move(p.param));
  auto handler = make_endpoint_handler(std::move(func), std::move(declared));
  return self.binding->with_inner([&](verided::velder::Velder& app) {
    verided::velder::warn_legacy_registration(path, "endpoint");
    verided::velder::EndpointDef def;
    def.path = std::move(path);
    def.methods = route_methods(methods);
    def.handler = std::move(handler);
    if (guard) def.guard = std::make_shared<const verided::velder::AuthGuard>(std::move(guard->guard));
    def.json_response = json_response.value;
    app.register_endpoint(std::move(def));
  });
}

}  // namespace verided::py::velder
