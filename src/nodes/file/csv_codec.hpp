// The CSV codec of the file family: CSV text to rows (an Array of Objects of Strings) and
// rows back to CSV text, with the field renaming and the result shape of the CSV node.
// Our own reader and writer: the double quote quotes, a doubled quote stands for one,
// records end at a line feed, a carriage return or both, blank lines are skipped and every
// record must have as many fields as the first. Pure functions; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::file {

// Old field name to new, in the old names' key order.
using FieldMapping = std::vector<std::pair<std::string, std::string>>;

// The rows of CSV content. With headers the first record names the columns (a repeated
// name keeps its last column); without, the keys are "column_{i}". Every cell is a String.
// Failures: "failed to read CSV headers: {}", "failed to read CSV row {}: {}" (data rows
// counted from 1).
Result<core::Value, workflow::NodeError> csv_to_rows(std::string_view content, char delimiter, bool has_headers);

// The columns that hold every member of the rows: the keys of the Object rows, each where
// it is first seen (a row's keys in key order, rows in order).
std::vector<std::string> csv_columns(std::span<const core::Value> rows);

// The CSV text of rows under the column list: one record per row, a String member its
// text, a missing or null member an empty field, any other member its text form; a header
// record first when asked and the list is not empty. With no columns every row is an empty
// record ("\"\"\n"). Refused, since no reader could get them back: a row that is not an
// Object ("failed to write CSV row: row {} is {}, not an object", rows counted from 1) and
// a delimiter that is a double quote or a line break ("invalid CSV delimiter: {}").
Result<std::string, workflow::NodeError> rows_to_csv(std::span<const core::Value> rows,
                                                     std::span<const std::string> columns, char delimiter,
                                                     bool has_headers);

// The Array with every Object's keys renamed through the mapping (a later source key
// wins a collision). InvalidInput "data" for anything but an Array.
Result<core::Value, workflow::NodeError> apply_field_mapping(const core::Value& data, const FieldMapping& mapping);

// The outputs `rows`, `row_count` and `columns` (the first row's keys) of an Array;
// Internal "expected array after processing" for anything else.
Result<core::ValueMap, workflow::NodeError> rows_result(core::Value rows);

}  // namespace verided::nodes::file
