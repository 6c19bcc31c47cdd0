#include "bindings/python/velder/velder_router_class.hpp"

#include <utility>

#include "bindings/python/frame/instance.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder {

using auth::PyAuthGuard;

namespace {

PyVelderRouter make_router(std::string prefix, std::optional<std::vector<std::string>> tags) {
  return PyVelderRouter{std::move(prefix), tags ? std::move(*tags) : std::vector<std::string>{}, {}};
}

void router_handler(PyVelderRouter& self, std::string name, PyRef func, std::optional<std::vector<PyHandlerParam>> params,
                    std::optional<std::string> description, std::optional<PyAuthGuard> guard) {
  RouterEntry entry{std::move(name), std::move(func), {}, std::move(description), std::nullopt};
  if (params)
    for (PyHandlerParam& p : *params) entry.params.push_back(std::move(p.param));
  if (guard) entry.guard = std::move(guard->guard);
  self.entries.push_back(std::move(entry));
}

std::string router_prefix(const PyVelderRouter& self) { return self.prefix; }
std::vector<std::string> router_tags(const PyVelderRouter& self) { return self.tags; }
std::size_t router_handler_count(const PyVelderRouter& self) { return self.entries.size(); }

std::string router_repr(const PyVelderRouter& self) {
  return "VelderRouter(prefix='" + self.prefix + "', handlers=" + std::to_string(self.entries.size()) +
         ", tags=" + core::text_forms::string_list_debug(self.tags) + ")";
}

constexpr const char* kRouterDoc =
    "A group of handlers under a URL prefix, with tags.\n"
    "\n"
    "When included into a ``Velder`` through ``include_router()``, each handler is\n"
    "registered with a \"{prefix}/{name}\" route.";

constexpr const char* kHandlerDoc =
    "Add a handler to the group.\n"
    "\n"
    "Args:\n"
    "    name: The handler name, prefixed when the router is included into a ``Velder``.\n"
    "    func: A callable taking the inputs dict and returning any value.\n"
    "    params: An optional list of ``HandlerParam`` for parameter metadata.\n"
    "    description: An optional description.\n"
    "    guard: An optional ``AuthGuard`` for per-handler authentication.";

}  // namespace

std::string router_handler_name(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return std::string(prefix) + "/" + std::string(name);
}

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

ClassDef<PyVelderRouter> PyClass<PyVelderRouter>::define() {
  return ClassDef<PyVelderRouter>("VelderRouter", kRouterDoc)
      .constructor<&make_router>({arg("prefix", ""), arg("tags", none)})
      .method<&router_handler>("handler", kHandlerDoc,
                               {"name", "func", arg("params", none), arg("description", none), arg("guard", none)})
      .getter<&router_prefix>("prefix", "Returns the URL prefix for this router.")
      .getter<&router_tags>("tags", "Returns the tags for this router.")
      .method<&router_handler_count>("handler_count", "The number of handlers in the group, duplicates included.")
      .repr<&router_repr>();
}

}  // namespace verided::py
