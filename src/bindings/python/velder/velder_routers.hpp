// The `Velder` methods that bring groups of routes and workflows into an application
// (`mount`, `register_workflow`) and those that count or list what it holds. Each works
// only while the application is being set up: once taken by a start they raise the
// consumed RuntimeError, the counting and listing ones included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/velder/velder_app.hpp"
#include "bindings/python/velder/velder_router_class.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "velder/middleware/auth_guard.hpp"

namespace verided::py::velder {

// Appends one plain handler to the application: the legacy-registration notice, then the
// handler definition pushed onto its registry.
void push_plain_handler(verided::velder::Velder& app, std::string name, std::shared_ptr<const verided::velder::VelderHandler> handler,
                        std::optional<std::string> description, std::optional<verided::velder::AuthGuard> guard);

std::expected<void, ErrorValue> velder_include_router(const PyVelder& self, const PyVelderRouter& router);
std::expected<void, ErrorValue> velder_mount(const PyVelder& self, std::string path, const PyVelder& subapp);
std::expected<void, ErrorValue> velder_register_workflow(const PyVelder& self, std::string name,
                                                         const workflow::PyWorkflow& workflow,
                                                         std::optional<std::string> description);
std::expected<std::size_t, ErrorValue> velder_workflow_count(const PyVelder& self);
std::expected<std::vector<std::string>, ErrorValue> velder_list_workflows(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_custom_router_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_ws_route_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_sse_route_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_plugin_count(const PyVelder& self);
std::expected<std::vector<std::string>, ErrorValue> velder_plugin_names(const PyVelder& self);
// Always 0: no method of the class adds scheduled tasks to an application.
std::expected<std::size_t, ErrorValue> velder_scheduled_task_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_handler_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_extract_handler_count(const PyVelder& self);
std::expected<std::size_t, ErrorValue> velder_endpoint_count(const PyVelder& self);
std::expected<PyRef, ErrorValue> velder_get_registered_handlers(const PyVelder& self);

}  // namespace verided::py::velder
