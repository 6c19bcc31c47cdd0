// `VrixHumanOrigin` (the human operator behind a pseudo-agent) and
// `VrixPseudoAgentConfig` (an origin bundled with the key pair that signs the human's
// decisions; the key is shared with the `VrixKeyPair` it came from, never copied). Both are
// immutable values without trust logic of their own.
//
// Thread safety: requires the interpreter lock; the values never change.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/human_origin.hpp"
#include "vrix/keys.hpp"

namespace verided::py::vrix {

struct PyHumanOrigin {
  ::verided::vrix::HumanOrigin origin;
};

struct PyPseudoAgentConfig {
  ::verided::vrix::HumanOrigin origin;
  std::shared_ptr<const ::verided::vrix::KeyPair> key;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyHumanOrigin);
VERIDED_PY_CLASS(verided::py::vrix::PyPseudoAgentConfig);
