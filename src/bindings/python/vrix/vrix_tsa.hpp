// `VrixTsaConfig`: one RFC 3161 time-stamping authority and the three operations over it:
// the offline request builder, the offline fail-closed token check, and the network
// exchange that returns only a token that passed that check. The exchange runs on the
// trust area's shared runtime with the interpreter lock released; redirects are judged by
// the egress guard (private, loopback and link-local targets refused).
//
// Thread safety: requires the interpreter lock; the configuration never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/rfc3161.hpp"

namespace verided::py::vrix {

struct PyTsaConfig {
  ::verided::vrix::rfc3161::TsaConfig config;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyTsaConfig);
