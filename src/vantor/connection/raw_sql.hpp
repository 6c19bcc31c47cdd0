// Raw and lightweight SQL: statements that callers wrote themselves, with `?`
// placeholders and an ordered list of values, run on a pool of the engine and answered
// as rows, each a map from column name to Value. The functions take the pools, the
// dialect and the reservoir binding they need (RawTarget) rather than the engine, so the
// engine and its copies call them with what they hold.
//
// Also here: how a Value becomes a driver argument (with and without a bind hint), how a
// result column becomes a Value, and PostgreSQL's row-as-JSON fallback for column types
// the framework does not decode.
//
// Thread safety: every function may run on any thread; the asynchronous ones hold no
// locks. The blocking forms may be called from any thread (see execute_raw_blocking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/pool.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::model {
class ModelDefinition;
}

namespace verided::async {
class Runtime;
}

namespace verided::vantor::connection {

using Record = core::ValueMap;
using Records = std::vector<Record>;

// What raw SQL runs on: the engine's main pool, its optional lightweight pool, its
// dialect and its optional reservoir binding.
struct RawTarget {
  sql::Pool pool;
  std::optional<sql::Pool> lightweight;
  Dialect dialect = Dialect::Sqlite;
  std::optional<std::string> reservoir;

  // The lightweight pool when there is one, else the main pool.
  const sql::Pool& lightweight_or_main() const { return lightweight ? *lightweight : pool; }
};

// ---- binding ----

// The argument of a Value without a hint: Null as NULL, Bool, Integer as BIGINT, Float
// as DOUBLE, String as TEXT, Bytes as BLOB, Array and Object as their JSON text.
void bind_value(sql::Query& query, const core::Value& value);
// With a bind hint (sql_cast_hints codes, 255 none): only Null and Float differ. Float
// becomes REAL (1), INTEGER (2), BIGINT (3) or SMALLINT (4), truncated toward zero and
// clamped, NaN 0; other hints keep DOUBLE.
void bind_value_typed(sql::Query& query, const core::Value& value, std::uint8_t hint);
// The same into an argument already there, reusing what it holds (a text's room) where the
// kinds agree.
void set_value_typed(sql::Value& argument, const core::Value& value, std::uint8_t hint);
// Binds every value with the hint of its position (255 beyond the list).
void bind_values_typed(sql::Query& query, const std::vector<core::Value>& values,
                       const std::vector<std::uint8_t>& hints);
// The statement with each value bound by the hint of its position.
sql::Query bound_typed(std::string sql, const std::vector<core::Value>& values, const std::vector<std::uint8_t>& hints);
// The statement with each value bound by its own kind.
sql::Query bound_untyped(std::string sql, const std::vector<core::Value>& values);
// The statement with its values bound by the cast hints its text declares.
sql::Query query_with_cast_hints(std::string sql, const std::vector<core::Value>& values);

// ---- decoding ----

// Decoded records laid out as a table: the keys every record holds, in the order a
// record keeps them, and the values row after row, one per key.
struct RecordTable {
  std::vector<core::SharedText> keys;
  std::vector<core::Value> values;
  std::size_t rows = 0;

  // The values of row `i`, in key order.
  std::span<const core::Value> row(std::size_t i) const {
    return std::span<const core::Value>(values).subspan(i * keys.size(), keys.size());
  }
};

// A cell as a Value: NULL Null, booleans Bool, integers Integer, floats Float, texts
// String, bytes Bytes.
core::Value decode_cell(const sql::Cell& cell);
// The same, made in place as the value of a new last entry under `key`.
core::Value& append_decoded_cell(core::ValueMap::Entries& entries, const core::SharedText& key,
                                 const sql::Cell& cell);
// Every row as a record (a later column of the same name wins). On PostgreSQL a column
// of a type the framework does not decode fails with "Any driver does not support the
// Postgres type ..." (the fallback's trigger).
Result<Records, VantorError> decode_rows(const std::vector<sql::Row>& rows, Dialect dialect);
// The same records with each column read by the model's fields of its name, as
// query::row_to_record reads them; the fields are looked up once per result.
Result<Records, VantorError> decode_model_rows(const std::vector<sql::Row>& rows, const model::ModelDefinition& model);
// The records decode_rows makes, as one table: its row i holds under keys[k] what record i
// holds under that key, without a map per record.
Result<RecordTable, VantorError> decode_table(const std::vector<sql::Row>& rows, Dialect dialect);

// The driver's error as the framework's.
VantorError driver_error(sql::SqlError error);

// ---- the row-as-JSON fallback ----

inline constexpr std::string_view kRowJsonAlias = "_vantor_869_row_json";
// True when the error's text carries "Any driver does not support the Postgres type".
bool is_unsupported_type_error(const VantorError& error);
// "SELECT row_to_json(_869_sub)::text AS _vantor_869_row_json FROM (<sql>) _869_sub".
std::string wrap_row_to_json(std::string_view sql);
// The records of the wrapped statement's rows.
Result<Records, VantorError> decode_row_json(const std::vector<sql::Row>& rows);
// Whether running the PostgreSQL statement again cannot repeat a write: it begins with SELECT,
// VALUES, TABLE or WITH and holds no INSERT, UPDATE, DELETE, MERGE or INTO.
bool is_reading_statement(std::string_view sql);

// Runs an already translated statement on the pool with cast-hinted binding and decodes
// its rows; on PostgreSQL a reading statement whose result holds an undecodable column
// type runs once more wrapped in row_to_json. A statement without a result set gives no
// rows.
async::Task<Result<Records, VantorError>> execute_raw_with_pg_fallback(std::string sql, std::vector<core::Value> params,
                                                                        sql::Pool pool, Dialect dialect);

// ---- engine operations ----

// Translation, the reservoir check, then the statement on the main pool (execute_raw) or
// the lightweight pool when there is one (execute_lightweight).
async::Task<Result<Records, VantorError>> execute_raw(RawTarget target, std::string sql,
                                                      std::vector<core::Value> params);
async::Task<Result<Records, VantorError>> execute_lightweight(RawTarget target, std::string sql,
                                                              std::vector<core::Value> params);
// The rows the statement changed, on the main pool.
async::Task<Result<std::uint64_t, VantorError>> execute_raw_params_affected(RawTarget target, std::string sql,
                                                                            std::vector<core::Value> params);
// A framework-built statement without parameters, untranslated, on the main pool.
async::Task<Result<void, VantorError>> execute_statement(RawTarget target, std::string sql);

// ---- blocking forms ----

// A failure of the blocking bridge itself (no thread, no result), apart from the
// statement's own errors.
struct BridgeFailure {
  std::string message;
};
using BlockingError = std::variant<VantorError, BridgeFailure>;
std::string blocking_error_text(const BlockingError& error);

// The row-returning operation, for a caller that waits. It runs on the engine's owning
// runtime: a plain thread waits while the runtime's workers run it; a worker of a
// multi-threaded runtime first hands its place to a new worker; a thread of a
// single-threaded runtime starts one thread, "vantor-blocking", that waits in its stead,
// so no runtime is ever blocked on from inside itself. The bridge installs no caller
// clearance. Events (target "verided_vantor::connection") carry only the statement's
// fingerprint, the counts and the latency.
Result<Records, BlockingError> execute_raw_blocking(std::shared_ptr<async::Runtime> owning, RawTarget target,
                                                    std::string sql, std::vector<core::Value> params);
Result<Records, BlockingError> execute_lightweight_blocking(std::shared_ptr<async::Runtime> owning, RawTarget target,
                                                            std::string sql, std::vector<core::Value> params);

// The name of the bridge thread ("vantor-blocking-bridge" cut to Linux's 15 bytes).
inline constexpr std::string_view kBridgeThreadName = "vantor-blocking";

}  // namespace verided::vantor::connection
