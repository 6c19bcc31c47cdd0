/*
 * Defines the exception raised when two restrictive allow-lists share no entry.
 */
#include "bindings/python/zarn/zarn_exceptions.hpp"

namespace verided::py::zarn {

// The base is given as the address of PyExc_ValueError because constinit needs a constant, and the
// pointer's value is not one at compile time.
constinit const ExceptionType kEnvelopeIntersectionError{"_verided.EnvelopeIntersectionError",
    "Raised when two constraint envelopes restrict the same allow-list dimension and share no entry, so their intersection has no satisfiable value.\n"
    "\n"
    "Raised by `zarn_intersect_envelopes`. An empty allow-list downstream means \"no\n"
    "restriction\", so returning one would widen both parents; the intersection\n"
    "refuses instead. A subclass of `ValueError` for callers written against the\n"
    "earlier untyped refusal.",
    &PyExc_ValueError};

}  // namespace verided::py::zarn
