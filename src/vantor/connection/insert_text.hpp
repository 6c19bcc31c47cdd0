// An INSERT planned for one shape of record, with its statement text as it is sent
// (translated, with any RETURNING clause): a run of creates of one shape, the common case,
// binds each record onto the text instead of building its insert. Shared by transaction
// creates and the express API.
#pragma once

#include <string>

#include "core/result.hpp"
#include "sql/query.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::connection {

struct InsertText {
  query::InsertPlan plan;
  std::string text;

  // The INSERT of a record of the plan's shape: its values bound with the plan's hints onto
  // the text. REQUIRES: plan.fits(record), `model` the plan's model.
  Result<sql::Query, VantorError> bind(const model::ModelDefinition& model, const core::ValueMap& record) const;
  // The same, built in `statement` (one sent before, whatever it held): its text and its
  // room for arguments are used again.
  Result<void, VantorError> bind_into(sql::Query& statement, const model::ModelDefinition& model,
                                      const core::ValueMap& record) const;
};

}  // namespace verided::vantor::connection
