// What the operations on one registered model would otherwise work out again on every
// call: the translated text of its key read, its RETURNING clause, whether its records are
// masked, and how the rows of its own select list become records. A registered model never
// changes, so its plan is made once when it registers and then shared read-only; only the
// insert its creates learn (CreatePlans) changes, behind its own lock.
//
// Every entry is what the per-call builders produce for the model, or absent when they
// refuse it (or when it depends on the call, as the clearance splice of a row-classified
// model does): an absent entry sends the operation down the builders, which then give
// their usual error.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "sql/row.hpp"
#include "vantor/connection/insert_text.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/write_statements.hpp"

namespace verided::vantor::express::frame {

// The records of a result whose columns are exactly `names`, in that order: what the
// general decoder works out per result (key order, keys, the field typing each column),
// worked out once.
class RowLayout {
 public:
  // None when two columns or two fields share a name (the general decoder's rules for
  // those are kept by the general decoder alone).
  static std::optional<RowLayout> of(const model::ModelDefinition& model, std::vector<std::string> names);

  // The result's columns are the layout's and every one of them is decodable. The verdict
  // on the columns a thread saw last is kept: a statement kept prepared gives the same
  // columns run after run.
  bool fits(const std::shared_ptr<const sql::Columns>& columns, Dialect dialect) const;
  // REQUIRES: the row's columns fit (every row of a result has the columns of its first).
  core::ValueMap record(const sql::Row& row, Dialect dialect) const;
  // The value of the record's k-th entry (in key order), decoded alone.
  core::Value value(const sql::Row& row, std::size_t k, Dialect dialect) const;

 private:
  bool fits_now(const sql::Columns& columns, Dialect dialect) const;

  std::uint64_t id_ = 0;  // tells this layout apart from every other, for the thread's verdict
  std::vector<std::string> names_;
  std::vector<std::size_t> kept_;          // column positions in key order
  std::vector<core::SharedText> keys_;     // the key of each kept column
  // The field typing each kept column, where it has one whose typing can change a value.
  std::vector<const model::FieldDef*> fields_;
};

// The create planned last for a model (its INSERT ... RETURNING <key>, translated): a run
// of creates of one shape of record, the common case, binds each record onto its text
// instead of building its insert. Any thread.
class CreatePlans {
 public:
  // The create planned last, when the record has its shape.
  std::shared_ptr<const connection::InsertText> fitting(const core::ValueMap& record) const;
  void remember(query::InsertPlan plan, std::string text);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const connection::InsertText> last_;
};

struct ModelPlan {
  // The key read, "... WHERE <key> = ?[ AND <marker> IS NULL][ AND <tenant> = ?]",
  // translated; indexed by include_deleted. None on a row-classified model.
  std::optional<std::string> key_read[2];
  std::optional<std::string> returning;
  bool masks = false;
  std::optional<RowLayout> record_rows;  // the select list's columns
  std::optional<RowLayout> key_rows;     // the RETURNING clause's one column
  // The read cache's key text up to the record, for a model without tenants.
  std::optional<std::string> read_key_head;
  std::shared_ptr<CreatePlans> creates = std::make_shared<CreatePlans>();

  // The model must outlive the plan (both are held by the registration). `identity` is
  // the database's, as the read cache names it.
  static ModelPlan of(const model::ModelDefinition& model, std::string_view identity);
};

}  // namespace verided::vantor::express::frame
