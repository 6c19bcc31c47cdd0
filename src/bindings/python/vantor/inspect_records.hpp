// The inspector's records as Python data, shared by `VantorInspector` and `SchemaCache`: a
// column, an index and a table description each become a new dict whose keys come in the
// documented order (not the sorted order of a ValueMap).
//
//   column: name, data_type, is_nullable, is_primary_key, default_value (None: no default)
//   index:  name, table, columns, is_unique
//   table:  name, columns, row_count (None when the rows could not be counted)
//
// Requires the interpreter lock.
#pragma once

#include <utility>

#include "bindings/python/frame/dict_builder.hpp"
#include "vantor/inspect/inspector.hpp"

namespace verided::py {

template <>
struct ToPython<verided::vantor::inspect::ColumnInfo> {
  static PyObject* convert(verided::vantor::inspect::ColumnInfo c) {
    return DictBuilder()
        .add("name", std::move(c.name))
        .add("data_type", std::move(c.data_type))
        .add("is_nullable", c.is_nullable)
        .add("is_primary_key", c.is_primary_key)
        .add("default_value", std::move(c.default_value))
        .finish()
        .release();
  }
};

template <>
struct ToPython<verided::vantor::inspect::IndexInfo> {
  static PyObject* convert(verided::vantor::inspect::IndexInfo i) {
    return DictBuilder()
        .add("name", std::move(i.name))
        .add("table", std::move(i.table))
        .add("columns", std::move(i.columns))
        .add("is_unique", i.is_unique)
        .finish()
        .release();
  }
};

template <>
struct ToPython<verided::vantor::inspect::TableInfo> {
  static PyObject* convert(verided::vantor::inspect::TableInfo t) {
    return DictBuilder()
        .add("name", std::move(t.name))
        .add("columns", std::move(t.columns))
        .add("row_count", t.row_count)
        .finish()
        .release();
  }
};

}  // namespace verided::py
