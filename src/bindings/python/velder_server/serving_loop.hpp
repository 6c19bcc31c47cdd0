// ServingLoop: the request extension that carries the Python event loop serving a request
// that came through the ASGI engine. A typed handler declared `async def` is scheduled
// onto that loop when the request carries one; without it there is no loop on the
// request's path. The reference may be dropped on any thread (PyRef defers the decrement).
#pragma once

#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::velder_server {

struct ServingLoop {
  PyRef loop;
};

}  // namespace verided::py::velder_server
