// The values behind the Python classes of usage metering: `MeteringEngine`,
// `AttestedRollup` and `DurableMeteringEngine`, and the argument conversions they share
// (timestamps from str or datetime, text metadata, granularity names).
//
// Thread safety: requires the interpreter lock. The engines are shared by reference count
// and internally synchronised, so every method borrows its object shared.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/metering/metering.hpp"
#include "infra/metering/metering_attest.hpp"
#include "infra/metering/metering_sql.hpp"

namespace verided::py::metering {

struct PyMeteringEngine {
  std::shared_ptr<infra::metering::MeteringEngine> engine;
};

struct PyDurableMeteringEngine {
  std::shared_ptr<infra::metering::DurableMeteringEngine> engine;
};

struct PyAttestedRollup {
  infra::metering::AttestedRollup rollup;
};

// A str read as RFC 3339; any other object through its isoformat(), a naive text read as
// UTC. ValueError with the fixed texts otherwise.
std::expected<infra::metering::Timestamp, ErrorValue> timestamp_from_python(PyObject* object);
// A dict of str to str, ordered by key; ValueError for a non-str key or value.
std::expected<infra::metering::TextMap, ErrorValue> metadata_from_python(PyObject* dict);
std::expected<infra::metering::Granularity, ErrorValue> granularity_from_python(std::string_view text);

}  // namespace verided::py::metering

VERIDED_PY_CLASS(verided::py::metering::PyMeteringEngine);
VERIDED_PY_CLASS(verided::py::metering::PyDurableMeteringEngine);
VERIDED_PY_CLASS(verided::py::metering::PyAttestedRollup);
