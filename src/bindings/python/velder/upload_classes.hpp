// The Python classes through which a typed handler receives a multipart/form-data body:
// `UploadFile`, one part (a file upload when it has a file name, else a plain field), and
// `Multipart`, the parts in body order. Made only by the typed-handler engine; read-only.
// An `UploadFile` holds its part's content, so a spilled temporary file lives as long as
// the Python object.
#pragma once

#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/routing/multipart.hpp"

namespace verided::py::velder {

struct PyUploadFile {
  verided::velder::UploadPart part;
};

struct PyMultipart {
  // `UploadFile` objects, in body order.
  std::vector<PyRef> parts;
};

// A new `Multipart` holding one new `UploadFile` per part; null with the error pending.
PyRef make_multipart(std::vector<verided::velder::UploadPart> parts);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyUploadFile);
VERIDED_PY_CLASS(verided::py::velder::PyMultipart);
