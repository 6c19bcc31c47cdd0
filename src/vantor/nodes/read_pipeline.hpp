// The read statement pipeline of the generated nodes that return rows (List, Count and
// the read-backs of the bulk writes): the fixed steps that turn a built read into the
// statement sent, and the decoding of its rows. Also the read-back of the rows a bulk
// write wrote, addressed by their keys.
//
// Pure functions apart from the DEBUG statement event; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"
#include "vantor/nodes/generated_node.hpp"
#include "vantor/query/statement.hpp"
#include "workflow/node_error.hpp"

namespace verided::vantor::nodes {

// Under the call's scope the tenant interception, then the row-classification predicate
// for the captured clearance, the statement event (message `event`, the call's target;
// none when `event` is empty), placeholder translation, the proof that the sent text
// bounds the row classification, and the values bound without hints.
Result<sql::Query, workflow::NodeError> prepared_read(const NodeCall& call, query::BuiltStatement statement,
                                                      std::string_view event);

// Each row as an Object of the model's fields, in row order; under a scope without its
// tenant columns.
Result<core::Array, workflow::NodeError> records_of(const std::vector<sql::Row>& rows, const NodeCall& call);

// The read-back of the rows a bulk write wrote: one list read per share of `keys` that
// fits the bind budget, filtered to those keys, ordered by the key descending, soft-deleted
// rows left out, each through the read pipeline without an event. Integer keys are read
// greatest first across the whole list; other keys in the order given, each share
// greatest first. No keys, no statement.
Result<std::vector<sql::Query>, workflow::NodeError> read_back_statements(const NodeCall& call,
                                                                          std::vector<core::Value> keys);

}  // namespace verided::vantor::nodes
