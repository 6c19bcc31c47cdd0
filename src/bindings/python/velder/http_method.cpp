/*
 * Gives the HTTP method value its text and its Python class, whose static methods each return one
 * fixed member.
 */
#include "bindings/python/velder/http_method.hpp"

#include <array>
#include <string>

namespace verided::py::velder {

namespace {

// Must keep the order of `Member`, which `name()` uses as an index: GET is 0, OPTIONS is 6.
constexpr std::array<std::string_view, 7> kNames{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};

// One instantiation per member, because `static_method` takes its function as a template argument
// and passes no member.
template <PyHttpMethod::Member M>
PyHttpMethod make() {
  return PyHttpMethod{M};
}

std::string method_repr(const PyHttpMethod& m) { return "HttpMethod." + std::string(m.name()); }

}  // namespace

// The index is not checked, so a new member needs a new name.
std::string_view PyHttpMethod::name() const { return kNames[static_cast<std::size_t>(member)]; }

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;
using M = PyHttpMethod::Member;

ClassDef<PyHttpMethod> PyClass<PyHttpMethod>::define() {
  return ClassDef<PyHttpMethod>("HttpMethod", "HTTP method for endpoint registration.")
      .static_method<&make<M::GET>>("get", "HTTP GET.")
      .static_method<&make<M::POST>>("post", "HTTP POST.")
      .static_method<&make<M::PUT>>("put", "HTTP PUT.")
      .static_method<&make<M::DELETE>>("delete", "HTTP DELETE.")
      .static_method<&make<M::PATCH>>("patch", "HTTP PATCH.")
      .static_method<&make<M::HEAD>>("head", "HTTP HEAD.")
      .static_method<&make<M::OPTIONS>>("options", "HTTP OPTIONS.")
      .repr<&method_repr>();
}

}  // namespace verided::py
