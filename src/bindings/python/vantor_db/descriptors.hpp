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

namespace verided::py::vantor_db {

struct PyMigration {
  vantor::migration::Migration migration;
};

struct PyAggregateOp {
  vantor::query::AggregateOp op = vantor::query::AggregateOp::Count;
};

struct PyAggregateSpec {
  vantor::query::AggregateSpec spec;
};

enum class ComplianceFramework : std::uint8_t { Gdpr, Ccpa, Hipaa, Soc2 };

struct PyComplianceTag {
  ComplianceFramework framework = ComplianceFramework::Gdpr;
  friend bool operator==(const PyComplianceTag&, const PyComplianceTag&) = default;
};

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyMigration);
VERIDED_PY_CLASS(verided::py::vantor_db::PyAggregateOp);
VERIDED_PY_CLASS(verided::py::vantor_db::PyAggregateSpec);
VERIDED_PY_CLASS(verided::py::vantor_db::PyComplianceTag);
