// Descriptor classes of the database bindings: `Migration` (one schema migration as the
// migration manager reports it), `AggregateOp` and `AggregateSpec` (an aggregate column of
// a grouped query) and `ComplianceTag` (the regulatory framework a field is tagged with).
// Each object owns a copy of a framework value and never changes after creation.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::py::vantor {

struct PyMigration {
  verided::vantor::migration::Migration migration;
};

struct PyAggregateOp {
  verided::vantor::query::AggregateOp op = verided::vantor::query::AggregateOp::Count;
};

struct PyAggregateSpec {
  verided::vantor::query::AggregateSpec spec;
};

enum class ComplianceFramework : std::uint8_t { Gdpr, Ccpa, Hipaa, Soc2 };

struct PyComplianceTag {
  ComplianceFramework framework = ComplianceFramework::Gdpr;
  friend bool operator==(const PyComplianceTag&, const PyComplianceTag&) = default;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyMigration);
VERIDED_PY_CLASS(verided::py::vantor::PyAggregateOp);
VERIDED_PY_CLASS(verided::py::vantor::PyAggregateSpec);
VERIDED_PY_CLASS(verided::py::vantor::PyComplianceTag);
