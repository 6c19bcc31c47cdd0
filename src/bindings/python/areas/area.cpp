/*
 * Adds the entries of a binding area to a module in table order, stopping at the first failure.
 */
#include "bindings/python/areas/area.hpp"

namespace verided::py::areas {

int run_area(PyObject* module, std::span<const AreaEntry> entries) {
  for (const auto& entry : entries) {
    if (entry.add == nullptr) continue;
    if (entry.add(module, entry) < 0) return -1;
  }
  return 0;
}

}  // namespace verided::py::areas
