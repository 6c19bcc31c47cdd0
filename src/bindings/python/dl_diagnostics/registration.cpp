// What the diagnostics topic provides to the module: DLDiagnostics, bound flat in `_verided`
// under the module name "verided.ml.dl_diagnostics".
#include "bindings/python/topics.hpp"

#include "bindings/python/dl_diagnostics/dl_diagnostics_class.hpp"

namespace verided::py::dl_diagnostics {

namespace {

constexpr Provided kEntries[]{cls<PyDLDiagnostics>()};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::dl_diagnostics
