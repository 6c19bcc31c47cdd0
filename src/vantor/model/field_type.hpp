// FieldType: the type of one model field, and every piece of SQL text that depends on it:
// the column type per dialect and PostgreSQL type mode, the bind placeholder, the select
// expression, the GROUP BY reference and the fill literal of an added NOT NULL column.
// Immutable values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vantor/dialect.hpp"

namespace verided::vantor::model {

class FieldType {
 public:
  // In variant order; the order is part of the Python surface. Bytes, the one binary kind,
  // came last so that the earlier numbers stay.
  enum class Kind : std::uint8_t { Integer, Float, Text, Boolean, Timestamp, Json, Uuid, Provenance, Vector, Bytes };

  FieldType(Kind kind) : kind_(kind) {}  // NOLINT: implicit from a kind without payload
  static FieldType provenance(FieldType inner);
  static FieldType vector(std::uint32_t dimensions);

  Kind kind() const { return kind_; }
  bool is_provenance() const { return kind_ == Kind::Provenance; }
  // The wrapped type of a Provenance, else this type.
  const FieldType& unwrap_once() const { return inner_ ? *inner_ : *this; }
  // Every Provenance wrapper removed: the type that decides the column.
  const FieldType& effective() const;
  Kind effective_kind() const { return effective().kind(); }
  std::uint32_t dimensions() const { return dimensions_; }

  // "Integer", ..., "Provenance(Text)", "Vector(3)", "Bytes".
  std::string debug() const;

  // The column type text; `native` is the model's "native" PostgreSQL type mode.
  std::string_view sql_type(Dialect dialect, bool native) const;
  // The literal after " NOT NULL DEFAULT " of a column a migration adds.
  std::string_view fill_literal(Dialect dialect, bool native) const;

  // Inline: a transaction compares every field of a model given to each create. The
  // wrapped type of a copy is the same object, which needs no comparing.
  friend bool operator==(const FieldType& a, const FieldType& b) {
    if (a.kind_ != b.kind_ || a.dimensions_ != b.dimensions_) return false;
    if (a.inner_ == b.inner_) return true;
    return a.inner_ && b.inner_ && *a.inner_ == *b.inner_;
  }

 private:
  Kind kind_;
  std::uint32_t dimensions_ = 0;
  std::shared_ptr<const FieldType> inner_;
};

// The lower-case kind names of the Python surface: "integer", ..., "vector", "bytes".
std::string_view kind_name(FieldType::Kind kind);

// True for Timestamp, Json and Uuid: the types a native PostgreSQL model stores in typed
// columns that are bound with a cast and read back as text.
bool is_native_typed(FieldType::Kind effective_kind);

}  // namespace verided::vantor::model
