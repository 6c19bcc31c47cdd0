// The values behind the trust vocabulary's Python classes `TrustLevel`, `Capability`,
// `VrixPosture` and `TrustPosture`, and the argument readers the other trust classes share.
// The three enumerations hold their one number; a posture holds the whole record of its
// level. None of them changes after it is made.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <expected>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::py::pellix {

struct PyTrustLevel {
  ::verided::vrix::TrustLevel level;
  friend bool operator==(const PyTrustLevel&, const PyTrustLevel&) = default;
};

struct PyCapability {
  ::verided::vrix::Capability capability;
  friend bool operator==(const PyCapability&, const PyCapability&) = default;
};

struct PyVrixPosture {
  ::verided::vrix::Posture posture;
  friend bool operator==(const PyVrixPosture&, const PyVrixPosture&) = default;
};

struct PyTrustPosture {
  ::verided::vrix::TrustPosture record;
};

// The capability named exactly `text`, or ValueError "unknown capability: "{text}". Valid
// values: ..." listing the ten names.
std::expected<::verided::vrix::Capability, ErrorValue> parse_capability(std::string_view text);

// "untrusted" ... "full": the level's name in Python.
std::string_view python_name(::verided::vrix::TrustLevel level);

// A capability list as new `Capability` objects, in list order.
std::vector<PyCapability> capability_objects(const std::vector<::verided::vrix::Capability>& list);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyTrustLevel);
VERIDED_PY_CLASS(verided::py::pellix::PyCapability);
VERIDED_PY_CLASS(verided::py::pellix::PyVrixPosture);
VERIDED_PY_CLASS(verided::py::pellix::PyTrustPosture);
