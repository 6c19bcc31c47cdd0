// The value behind the Python class `HttpMethod`: one of seven HTTP methods, named for
// endpoint registration. Made only by its static constructors; immutable.
#pragma once

#include <cstdint>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::velder {

struct PyHttpMethod {
  enum class Member : std::uint8_t { GET, POST, PUT, DELETE, PATCH, HEAD, OPTIONS };
  Member member;

  // The member's name, which is also the method text sent: "GET", ..., "OPTIONS".
  std::string_view name() const;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyHttpMethod);
