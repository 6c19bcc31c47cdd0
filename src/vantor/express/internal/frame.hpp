// The steps every express operation shares: the common frame (trust boundary, model
// lookup, tenant requirement), statement preparation and execution on a pool or one
// connection, row decoding and the masking of returned records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/pool.hpp"
#include "vantor/express/express.hpp"
#include "vantor/express/internal/model_plan.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::express::frame {

// A tenant that is present and not blank; the untrimmed text is what is written.
bool usable_tenant(const std::optional<std::string>& tenant);

// Trust boundary, model lookup, tenant requirement: the first three refusals of every
// operation, in their order.
Result<RegisteredModel, VantorError> enter(const VantorExpress& express, std::string_view model,
                                           const std::optional<std::string>& tenant);
// The same without copying the entry, for a step that holds it only until this thread looks
// up a model again (VantorExpress::known_registered).
Result<const RegisteredModel*, VantorError> enter_known(const VantorExpress& express, std::string_view model,
                                                        const std::optional<std::string>& tenant);

// The tenant for statements: the given one on a multi-tenant model, none otherwise.
std::optional<std::string> statement_tenant(const model::ModelDefinition& model,
                                            const std::optional<std::string>& tenant);

// Placeholders translated for the dialect.
Result<query::BuiltStatement, VantorError> translated(query::BuiltStatement statement, Dialect dialect);

// The statement constrains the tenant column to the tenant (multi-tenant models) and the
// classification column to the clearance (row-classified models), else it is refused.
Result<void, VantorError> prove(const model::ModelDefinition& model, const std::optional<std::string>& tenant,
                                std::uint8_t clearance, std::string_view sql);

// A read narrowed to the clearance (row-classified models), translated and proven.
Result<query::BuiltStatement, VantorError> scoped_read(const model::ModelDefinition& model,
                                                       query::BuiltStatement statement,
                                                       const std::optional<std::string>& tenant,
                                                       std::uint8_t clearance);

// The tenant equality made the first condition of a read (multi-tenant models), the
// tenant bound first.
Result<query::BuiltStatement, VantorError> tenant_first(const model::ModelDefinition& model,
                                                        query::BuiltStatement statement,
                                                        const std::optional<std::string>& tenant);

// The key read of a model ("SELECT <columns> FROM <table> WHERE <key> = ?", with the
// soft-delete marker unless include_deleted), confined to the statement tenant and to the
// clearance, translated and proven, bound in `query` (whatever it held: its text and its room
// for arguments are used again). The text comes from the model's plan where it has one, the
// key (and tenant) bound straight onto it.
Result<void, VantorError> key_read_query(sql::Query& query, const RegisteredModel& model,
                                         const core::Value& key, bool include_deleted,
                                         const std::optional<std::string>& tenant, std::uint8_t clearance);

sql::Query bound(const query::BuiltStatement& statement);
// The same, taking the statement's text.
sql::Query bound(query::BuiltStatement&& statement);

// Rows decoded by the model's field types.
Result<Records, VantorError> decode(const std::vector<sql::Row>& rows, const model::ModelDefinition& model);
// The same, through the layout when the rows' columns are its own.
Result<Records, VantorError> decode(const std::vector<sql::Row>& rows, const model::ModelDefinition& model,
                                    const std::optional<RowLayout>& layout);
// One row so.
Result<Record, VantorError> decode_one(sql::Row row, const model::ModelDefinition& model,
                                       const std::optional<RowLayout>& layout);

// The statement's rows as records, through the plan's layout where there is a plan.
async::Task<Result<Records, VantorError>> fetch(sql::Pool pool, query::BuiltStatement statement,
                                                RegisteredModel model);
// The rows a statement gave, so.
Result<Records, VantorError> records_of(Result<std::vector<sql::Row>, sql::SqlError>&& rows,
                                        const RegisteredModel& model);
async::Task<Result<std::uint64_t, VantorError>> affected(sql::Pool pool, query::BuiltStatement statement);

// Whether some field's effective classification is above Public: only then are returned
// records masked.
bool masks_records(const model::ModelDefinition& model);
// The record masked for the caller's clearance as it stands now; the plan tells whether the
// model masks at all.
Record masked(const RegisteredModel& model, Record record);
// Every record masked so.
void mask_all(const RegisteredModel& model, Records& records);

}  // namespace verided::vantor::express::frame
