#include "bindings/python/delegate/record_class.hpp"

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/everyday_values.hpp"

namespace verided::py::delegate::record_class_ops {

Result<std::string, ErrorValue> dumps_text(PyObject* obj) {
  PyRef text = json_dumps(obj);
  if (!text) return unexpected(pending_error());
  Loader<std::string> loaded;
  if (!loaded.load(text.get())) return unexpected(pending_error());
  return std::string(loaded.get());
}

}  // namespace verided::py::delegate::record_class_ops
