#include "vantor/connection/raw_sql.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "sql/text_spans.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/overloaded.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/fingerprint.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace verided::vantor::connection {

namespace {

constexpr std::string_view kTarget = "verided_vantor::connection";
constexpr std::string_view kUnsupportedSentence = "Any driver does not support the Postgres type";

template <class I>
I truncate_clamped(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (t >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

sql::Value float_argument(double x, std::uint8_t hint) {
  switch (hint) {
    case 1: return static_cast<double>(static_cast<float>(x));
    case 2: return truncate_clamped<std::int32_t>(x);
    case 3: return truncate_clamped<std::int64_t>(x);
    case 4: return static_cast<std::int32_t>(truncate_clamped<std::int16_t>(x));
    default: return x;
  }
}

}  // namespace

// ---- binding ----

// One branch on the kind, since every value of every record written goes through here. A
// NULL goes untyped: the server infers its type from where it stands.
void set_value_typed(sql::Value& argument, const core::Value& value, std::uint8_t hint) {
  using Kind = core::Value::Kind;
  switch (value.kind()) {
    case Kind::Null: argument = sql::Null{}; return;
    case Kind::Bool: argument = value.as_bool(); return;
    case Kind::Integer: argument = value.as_integer(); return;
    case Kind::Float:
      argument = hint == sql_cast_hints::kNoHint ? sql::Value(value.as_float()) : float_argument(value.as_float(), hint);
      return;
    case Kind::String: {
      const std::string_view text = value.as_string();
      if (auto* kept = std::get_if<std::string>(&argument)) {
        kept->clear();  // then appending is cheaper than assigning, which allows for aliasing
        kept->append(text);
      } else {
        argument.emplace<std::string>(text);
      }
      return;
    }
    case Kind::Bytes: {
      std::string_view v = value.as_bytes().view();
      argument.emplace<sql::Bytes>(v.begin(), v.end());
      return;
    }
    case Kind::Array:
    case Kind::Object: argument = core::json::to_text(value); return;
  }
}

void bind_value(sql::Query& query, const core::Value& value) {
  set_value_typed(query.params().emplace_back(), value, sql_cast_hints::kNoHint);
}

void bind_value_typed(sql::Query& query, const core::Value& value, std::uint8_t hint) {
  set_value_typed(query.params().emplace_back(), value, hint);
}

void bind_values_typed(sql::Query& query, const std::vector<core::Value>& values,
                       const std::vector<std::uint8_t>& hints) {
  query.params().reserve(query.params().size() + values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    bind_value_typed(query, values[i], i < hints.size() ? hints[i] : sql_cast_hints::kNoHint);
}

sql::Query bound_typed(std::string sql, const std::vector<core::Value>& values, const std::vector<std::uint8_t>& hints) {
  sql::Query q(std::move(sql));
  bind_values_typed(q, values, hints);
  return q;
}

sql::Query bound_untyped(std::string sql, const std::vector<core::Value>& values) {
  return bound_typed(std::move(sql), values, {});
}

sql::Query query_with_cast_hints(std::string sql, const std::vector<core::Value>& values) {
  // Only a `::` cast hints a placeholder: without one every value binds by its own kind,
  // as it does beyond the hints' list, and the text need not be read.
  std::vector<std::uint8_t> hints;
  if (sql.find("::") != std::string::npos) hints = sql_cast_hints::apply_cast_hints(sql);
  sql::Query query(std::move(sql));
  bind_values_typed(query, values, hints);
  return query;
}

// ---- decoding ----

namespace {

// Makes the cell's Value where it is to live: calls `make` with what a Value is built from
// (nullptr, bool, integer, float, text or SharedBytes), so no Value is built and moved.
template <class Make>
decltype(auto) make_cell_value(const sql::Cell& cell, Make&& make) {
  return std::visit(core::Overloaded{
                        [&](const sql::Null&) -> decltype(auto) { return make(nullptr); },
                        [&](bool b) -> decltype(auto) { return make(b); },
                        [&](std::int64_t i) -> decltype(auto) { return make(i); },
                        [&](double d) -> decltype(auto) { return make(d); },
                        [&](const std::string& s) -> decltype(auto) { return make(std::string_view(s)); },
                        [&](const sql::Bytes& b) -> decltype(auto) {
                          return make(core::SharedBytes(std::span<const std::uint8_t>(b)));
                        },
                    },
                    cell);
}

}  // namespace

core::Value decode_cell(const sql::Cell& cell) {
  return make_cell_value(cell, [](auto&& v) { return core::Value(std::forward<decltype(v)>(v)); });
}

core::Value& append_decoded_cell(core::ValueMap::Entries& entries, const core::SharedText& key,
                                 const sql::Cell& cell) {
  return make_cell_value(cell, [&](auto&& v) -> core::Value& {
    return entries.emplace_back(key, std::forward<decltype(v)>(v)).second;
  });
}

VantorError driver_error(sql::SqlError error) { return VantorError::from_driver_error(std::move(error)); }

namespace {

VantorError unsupported_column(const sql::Column& column) {
  return driver_error(sql::SqlError::column_decode(
      core::text_forms::string_debug(column.name), fmt::format("{} {}", kUnsupportedSentence, column.type_name)));
}

// Domains over a decodable type, by database and OID, as the catalogue answered.
class DomainBaseCache {
 public:
  std::optional<std::uint32_t> find(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = bases_.find(key);
    if (it == bases_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string key, std::uint32_t base) {
    std::lock_guard lock(mu_);
    if (bases_.size() < 4096) bases_.emplace(std::move(key), base);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t> bases_;
};

DomainBaseCache& domain_cache() {
  static DomainBaseCache cache;
  return cache;
}

std::string database_key(const sql::Pool& pool, std::uint32_t oid) {
  auto options = pool.connect_options();
  if (const auto* pg = options.postgres())
    return fmt::format("{}:{}/{}#{}", pg->host, pg->port, pg->database.value_or(""), oid);
  return fmt::format("#{}", oid);
}

// The first type down a chain of domains that is not itself a domain (0 when the OID
// names no domain).
async::Task<Result<std::uint32_t, VantorError>> domain_base(sql::Pool pool, std::uint32_t oid) {
  auto key = database_key(pool, oid);
  if (auto hit = domain_cache().find(key)) co_return *hit;
  auto lookup = pool.fetch_optional(
      sql::Query("WITH RECURSIVE d(oid, base, depth) AS ("
                 " SELECT oid, typbasetype, 0 FROM pg_type WHERE oid = $1 AND typtype = 'd'"
                 " UNION ALL SELECT t.oid, t.typbasetype, d.depth + 1 FROM pg_type t JOIN d ON t.oid = d.base"
                 " WHERE t.typtype = 'd' AND d.depth < 16)"
                 " SELECT base::int8 FROM d ORDER BY depth DESC LIMIT 1")
          .bind(sql::Value(static_cast<std::int64_t>(oid))));
  auto found = co_await std::move(lookup);
  if (!found) co_return unexpected(driver_error(std::move(found.error())));
  std::uint32_t base = 0;
  if (*found) base = static_cast<std::uint32_t>((*found)->get<std::int64_t>(0).value_or(0));
  domain_cache().put(std::move(key), base);
  co_return base;
}

// The first PostgreSQL column of a type the framework does not decode, looking through
// domains.
async::Task<Result<void, VantorError>> refuse_unsupported_columns(sql::Pool pool, const sql::Columns& columns) {
  for (const auto& column : columns) {
    if (sql::column_kind(column) != sql::ColumnKind::Unsupported) continue;
    // User-defined types start at PostgreSQL's first normal object id.
    if (column.type_oid >= 16384) {
      auto base_task = domain_base(pool, column.type_oid);
      VERIDED_CO_TRY(base, co_await std::move(base_task));
      sql::Column as_base = column;
      as_base.type_oid = *base;
      if (*base != 0 && sql::column_kind(as_base) != sql::ColumnKind::Unsupported) continue;
    }
    co_return unexpected(unsupported_column(column));
  }
  co_return Result<void, VantorError>{};
}

}  // namespace

namespace {

// For each kept column, the model's fields of its name whose typing can change a value, in
// declaration order (each reads the cell in turn, as query::row_to_record applies them):
// column k's fields are fields[first[k]] up to fields[first[k + 1]].
struct ColumnFields {
  std::vector<const model::FieldDef*> fields;
  std::vector<std::size_t> first;
};

ColumnFields fields_of_columns(const std::vector<core::SharedText>& keys, const model::ModelDefinition* m) {
  ColumnFields out;
  out.first.reserve(keys.size() + 1);
  for (const auto& key : keys) {
    out.first.push_back(out.fields.size());
    if (m == nullptr) continue;
    for (const auto& f : m->fields)
      if (f.name == key.view() && query::decodes_typed(f)) out.fields.push_back(&f);
  }
  out.first.push_back(out.fields.size());
  return out;
}

// The columns a record keeps and their keys, in the record's order: by name, the later of
// two columns of one name winning.
struct RecordColumns {
  std::vector<std::size_t> kept;
  std::vector<core::SharedText> keys;
};

RecordColumns record_columns(const sql::Columns& columns) {
  std::vector<std::size_t> order(columns.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  // By name, then by position: the order a stable sort by name gives, without its buffer.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int by_name = columns[a].name.compare(columns[b].name);
    return by_name != 0 ? by_name < 0 : a < b;
  });
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || columns[order[i]].name != columns[order[i + 1]].name) kept.push_back(order[i]);
  std::vector<core::SharedText> keys;
  keys.reserve(kept.size());
  for (std::size_t c : kept) keys.emplace_back(columns[c].name);
  return RecordColumns{std::move(kept), std::move(keys)};
}

// The record columns of the columns last decoded on this thread, worked out again only for
// other columns: a statement the driver keeps prepared gives the same columns run after
// run. Holding them keeps their address from naming other columns.
const RecordColumns& record_columns_of(const std::shared_ptr<const sql::Columns>& columns) {
  struct Memo {
    std::shared_ptr<const sql::Columns> columns;
    RecordColumns shape;
  };
  thread_local Memo last;
  if (last.columns != columns) last = Memo{columns, record_columns(*columns)};
  return last.shape;
}

// One row as a record; with a model's fields (typed), each column read by the fields of its
// name in turn.
Record record_of(const sql::Row& row, const RecordColumns& shape, const ColumnFields* typed,
                 const model::ModelDefinition* m) {
  Record::Entries entries;
  entries.reserve(shape.kept.size());
  for (std::size_t k = 0; k < shape.kept.size(); ++k) {
    const core::SharedText& key = shape.keys[k];
    core::Value& cell = append_decoded_cell(entries, key, row.cell(shape.kept[k]));
    if (typed)
      for (std::size_t i = typed->first[k]; i < typed->first[k + 1]; ++i)
        query::decode_typed_in_place(cell, *typed->fields[i], m->dialect);
  }
  return Record::from_entries(std::move(entries));
}

// Every row as a record. The column order a record keeps is worked out once per columns,
// not once per row; with a model, the fields that read each column once per result.
Records records_of(const std::vector<sql::Row>& rows, const model::ModelDefinition* m = nullptr) {
  Records out;
  if (rows.empty()) return out;
  const RecordColumns& shape = record_columns_of(rows.front().shared_columns());
  std::optional<ColumnFields> typed;
  if (m) typed = fields_of_columns(shape.keys, m);
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(record_of(row, shape, typed ? &*typed : nullptr, m));
  return out;
}

}  // namespace

namespace {

Result<void, VantorError> check_decodable(const std::vector<sql::Row>& rows, Dialect dialect) {
  if (!rows.empty() && dialect == Dialect::Postgres)
    for (const auto& column : rows.front().columns())
      if (sql::column_kind(column) == sql::ColumnKind::Unsupported) return unexpected(unsupported_column(column));
  return {};
}

}  // namespace

Result<Records, VantorError> decode_rows(const std::vector<sql::Row>& rows, Dialect dialect) {
  if (auto ok = check_decodable(rows, dialect); !ok) return unexpected(std::move(ok.error()));
  return records_of(rows);
}

Result<RecordTable, VantorError> decode_table(const std::vector<sql::Row>& rows, Dialect dialect) {
  if (auto ok = check_decodable(rows, dialect); !ok) return unexpected(std::move(ok.error()));
  RecordTable table;
  if (rows.empty()) return table;
  const RecordColumns& shape = record_columns_of(rows.front().shared_columns());
  table.keys = shape.keys;
  table.values.reserve(rows.size() * shape.kept.size());
  for (const auto& row : rows)
    for (std::size_t c : shape.kept)
      make_cell_value(row.cell(c), [&](auto&& v) { table.values.emplace_back(std::forward<decltype(v)>(v)); });
  table.rows = rows.size();
  return table;
}

Result<Records, VantorError> decode_model_rows(const std::vector<sql::Row>& rows, const model::ModelDefinition& m) {
  if (auto ok = check_decodable(rows, m.dialect); !ok) return unexpected(std::move(ok.error()));
  return records_of(rows, &m);
}

// ---- the row-as-JSON fallback ----

bool is_unsupported_type_error(const VantorError& error) {
  return error.to_string().find(kUnsupportedSentence) != std::string::npos;
}

std::string wrap_row_to_json(std::string_view sql) {
  return fmt::format("SELECT row_to_json(_869_sub)::text AS {} FROM ({}) _869_sub", kRowJsonAlias, sql);
}

Result<Records, VantorError> decode_row_json(const std::vector<sql::Row>& rows) {
  Records out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto text = row.get<std::string>(kRowJsonAlias);
    if (!text)
      return unexpected(VantorError::QueryBuild{fmt::format("row-JSON fallback: failed to extract `{}` column: {}",
                                                            kRowJsonAlias, text.error().display_text())});
    auto value = core::json::read_value(*text);
    if (!value)
      return unexpected(
          VantorError::QueryBuild{"row-JSON fallback: failed to parse row JSON: " + value.error().to_string()});
    if (!value->is_object()) {
      std::string_view kind = value->is_null()     ? "null"
                              : value->is_bool()   ? "bool"
                              : value->is_number() ? "number"
                              : value->is_string() ? "string"
                                                   : "array";
      return unexpected(VantorError::QueryBuild{fmt::format("row-JSON fallback: expected JSON object, got {}", kind)});
    }
    out.push_back(std::move(value->as_object()));
  }
  return out;
}

namespace {

// The words of a PostgreSQL statement in upper case, outside literals, quoted identifiers,
// dollar bodies and comments.
std::vector<std::string> statement_words(std::string_view s) {
  static const sql::text_spans::Lexicon kPostgres = sql::text_spans::lexicon(sql::Backend::Postgres);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    const sql::text_spans::Span span = sql::text_spans::span_at(s, i, kPostgres);
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (span.kind == sql::text_spans::SpanKind::Code && letter) {
      word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    } else {
      flush();
    }
    i = span.end;
  }
  flush();
  return words;
}

}  // namespace

bool is_reading_statement(std::string_view sql) {
  auto words = statement_words(sql);
  if (words.empty()) return false;
  const std::string& first = words.front();
  if (first != "SELECT" && first != "VALUES" && first != "TABLE" && first != "WITH") return false;
  for (const auto& w : words)
    if (w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "MERGE" || w == "INTO" || w == "TRUNCATE")
      return false;
  return true;
}

namespace {

// Whether the result holds a column whose type the framework may not decode: only on
// PostgreSQL, where refuse_unsupported_columns looks through domains before it refuses.
bool has_unsupported_column(const std::vector<sql::Row>& rows, Dialect dialect) {
  if (dialect != Dialect::Postgres || rows.empty()) return false;
  return std::ranges::any_of(rows.front().columns(), [](const sql::Column& column) {
    return sql::column_kind(column) == sql::ColumnKind::Unsupported;
  });
}

// The statement's rows as records. The one coroutine a statement costs on the dialects
// without the fallback, so each step that needs no waiting stays a plain call.
async::Task<Result<Records, VantorError>> fetch_records(sql::Pool pool, sql::Query query, Dialect dialect) {
  auto fetch = pool.fetch_all(std::move(query));
  auto rows = co_await std::move(fetch);
  if (!rows) co_return unexpected(driver_error(std::move(rows.error())));
  if (has_unsupported_column(*rows, dialect)) {
    auto check = refuse_unsupported_columns(pool, rows->front().columns());
    if (auto refused = co_await std::move(check); !refused) co_return unexpected(std::move(refused.error()));
  }
  co_return records_of(*rows);
}

async::Task<Result<Records, VantorError>> fetch_with_row_json_fallback(std::string sql,
                                                                       std::vector<core::Value> params,
                                                                       sql::Pool pool) {
  auto first_task = fetch_records(pool, query_with_cast_hints(sql, params), Dialect::Postgres);
  auto first = co_await std::move(first_task);
  if (first || !is_unsupported_type_error(first.error())) co_return first;
  // Running the statement again must not repeat a write (INSERT ... RETURNING).
  if (!is_reading_statement(sql)) co_return first;
  observability::emit(observability::Level::Debug, "verided_vantor::pg_any_decode",
                      "retrying with row_to_json wrapper",
                      {{"event", "vantor.execute_raw.pg_any_fallback"}});
  auto retry = pool.fetch_all(query_with_cast_hints(wrap_row_to_json(sql), params));
  auto rows = co_await std::move(retry);
  if (!rows) co_return unexpected(driver_error(std::move(rows.error())));
  co_return decode_row_json(*rows);
}

}  // namespace

async::Task<Result<Records, VantorError>> execute_raw_with_pg_fallback(std::string sql, std::vector<core::Value> params,
                                                                        sql::Pool pool, Dialect dialect) {
  if (dialect == Dialect::Postgres)
    return fetch_with_row_json_fallback(std::move(sql), std::move(params), std::move(pool));
  return fetch_records(std::move(pool), query_with_cast_hints(std::move(sql), params), dialect);
}

// ---- engine operations ----

namespace {

// The reservoir check and the translation run on the calling thread, before the statement's
// coroutine: both are plain steps, and the check must read the caller's boundary.
Result<void, VantorError> check_statement(const std::optional<std::string>& reservoir, std::string& sql,
                                          Dialect dialect) {
  if (auto allowed = reservoir::check_caller_boundary(reservoir); !allowed)
    return unexpected(std::move(allowed.error()));
  return placeholder_translation::translate_in_place(sql, dialect);
}

async::Task<Result<Records, VantorError>> raw_on(sql::Pool pool, const RawTarget& target, std::string sql,
                                                 std::vector<core::Value> params) {
  if (auto checked = check_statement(target.reservoir, sql, target.dialect); !checked)
    return async::ready<Result<Records, VantorError>>(unexpected(std::move(checked.error())));
  return execute_raw_with_pg_fallback(std::move(sql), std::move(params), std::move(pool), target.dialect);
}

async::Task<Result<std::uint64_t, VantorError>> rows_affected_of(sql::Pool pool, sql::Query query) {
  auto run = pool.rows_affected(std::move(query));
  auto affected = co_await std::move(run);
  if (!affected) co_return unexpected(driver_error(std::move(affected.error())));
  co_return *affected;
}

async::Task<Result<void, VantorError>> statement_on(sql::Pool pool, std::string sql) {
  auto run = pool.execute(sql::Query(std::move(sql)));
  auto done = co_await std::move(run);
  if (!done) co_return unexpected(driver_error(std::move(done.error())));
  co_return Result<void, VantorError>{};
}

}  // namespace

// These are plain functions around the coroutines so that the reservoir check reads the
// boundary of the thread that makes the call, not of whichever worker later runs it.

async::Task<Result<Records, VantorError>> execute_raw(RawTarget target, std::string sql,
                                                      std::vector<core::Value> params) {
  return raw_on(target.pool, target, std::move(sql), std::move(params));
}

async::Task<Result<Records, VantorError>> execute_lightweight(RawTarget target, std::string sql,
                                                              std::vector<core::Value> params) {
  return raw_on(target.lightweight_or_main(), target, std::move(sql), std::move(params));
}

async::Task<Result<std::uint64_t, VantorError>> execute_raw_params_affected(RawTarget target, std::string sql,
                                                                            std::vector<core::Value> params) {
  if (auto checked = check_statement(target.reservoir, sql, target.dialect); !checked)
    return async::ready<Result<std::uint64_t, VantorError>>(unexpected(std::move(checked.error())));
  return rows_affected_of(std::move(target.pool), query_with_cast_hints(std::move(sql), params));
}

async::Task<Result<void, VantorError>> execute_statement(RawTarget target, std::string sql) {
  if (auto allowed = reservoir::check_caller_boundary(target.reservoir); !allowed)
    return async::ready<Result<void, VantorError>>(unexpected(std::move(allowed.error())));
  return statement_on(std::move(target.pool), std::move(sql));
}

// ---- blocking forms ----

std::string blocking_error_text(const BlockingError& error) {
  return std::visit(core::Overloaded{[](const VantorError& e) { return e.to_string(); },
                                     [](const BridgeFailure& e) { return e.message; }},
                    error);
}

namespace {

using RawResult = Result<Records, VantorError>;

struct BridgeJob {
  std::shared_ptr<async::Runtime> owning;
  async::Task<RawResult> task;
  std::promise<RawResult> result;
};

void* bridge_main(void* arg) {
  std::unique_ptr<BridgeJob> job(static_cast<BridgeJob*>(arg));
  pthread_setname_np(pthread_self(), std::string(kBridgeThreadName).c_str());
  try {
    // A plain thread: the owning runtime's workers run the statement while this waits.
    job->result.set_value(job->owning->block_on(std::move(job->task)));
  } catch (...) {
    // The promise breaks; the caller reports that no result came.
  }
  return nullptr;
}

Result<Records, BlockingError> run_blocking(const std::shared_ptr<async::Runtime>& owning,
                                            async::Task<RawResult> task) {
  async::Runtime* ambient = async::Runtime::current();
  const bool inside_single = ambient != nullptr && ambient->flavour() == async::RuntimeFlavour::SingleThread;
  try {
    if (!inside_single || ambient == owning.get()) {
      // No clearance travels with the statement.
      async::ClearanceSlotsScope no_clearance({});
      RawResult r = owning->block_on(std::move(task));
      if (!r) return unexpected(BlockingError(std::move(r.error())));
      return std::move(*r);
    }
  } catch (const std::exception& e) {
    return unexpected(BlockingError(BridgeFailure{std::string("blocking call failed: ") + e.what()}));
  }
  auto job = std::make_unique<BridgeJob>(BridgeJob{owning, std::move(task), {}});
  auto future = job->result.get_future();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &bridge_main, job.get()) != 0)
    return unexpected(BlockingError(BridgeFailure{"OS thread spawn must succeed for blocking bridge"}));
  (void)job.release();
  pthread_detach(thread);
  try {
    RawResult r = future.get();
    if (!r) return unexpected(BlockingError(std::move(r.error())));
    return std::move(*r);
  } catch (const std::future_error&) {
    return unexpected(BlockingError(BridgeFailure{"blocking-bridge thread must deliver a result"}));
  }
}

std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

Result<Records, BlockingError> blocking_call(std::string_view event, std::shared_ptr<async::Runtime> owning,
                                             sql::Pool pool, RawTarget target, std::string sql,
                                             std::vector<core::Value> params) {
  using observability::Level;
  const auto start = std::chrono::steady_clock::now();
  const std::string fingerprint = sql_fingerprint(sql);
  const std::string count = std::to_string(params.size());
  observability::emit(Level::Debug, kTarget, fmt::format("{}.start", event),
                      {{"sql_fingerprint", fingerprint}, {"param_count", count}});
  auto translated = placeholder_translation::translate_statement(sql, target.dialect);
  if (!translated) return unexpected(BlockingError(std::move(translated.error())));
  // The caller's boundary is checked here, on its own thread: it does not cross threads.
  if (auto allowed = reservoir::check_caller_boundary(target.reservoir); !allowed) {
    observability::emit(Level::Error, kTarget, fmt::format("{}.error", event),
                        {{"sql_fingerprint", fingerprint},
                         {"param_count", count},
                         {"latency_us", std::to_string(micros_since(start))},
                         {"error", allowed.error().to_string()}});
    return unexpected(BlockingError(std::move(allowed.error())));
  }
  auto task = execute_raw_with_pg_fallback(std::move(*translated), std::move(params), std::move(pool), target.dialect);
  auto result = run_blocking(owning, std::move(task));
  const std::string latency = std::to_string(micros_since(start));
  if (result) {
    observability::emit(Level::Debug, kTarget, fmt::format("{}.ok", event),
                        {{"sql_fingerprint", fingerprint},
                         {"param_count", count},
                         {"rows_returned", std::to_string(result->size())},
                         {"latency_us", latency}});
  } else if (auto* failure = std::get_if<VantorError>(&result.error())) {
    observability::emit(Level::Error, kTarget, fmt::format("{}.error", event),
                        {{"sql_fingerprint", fingerprint},
                         {"param_count", count},
                         {"latency_us", latency},
                         {"error", failure->to_string()}});
  }
  return result;
}

}  // namespace

Result<Records, BlockingError> execute_raw_blocking(std::shared_ptr<async::Runtime> owning, RawTarget target,
                                                    std::string sql, std::vector<core::Value> params) {
  sql::Pool pool = target.pool;
  return blocking_call("vantor.execute_raw_blocking", std::move(owning), std::move(pool), std::move(target),
                       std::move(sql), std::move(params));
}

Result<Records, BlockingError> execute_lightweight_blocking(std::shared_ptr<async::Runtime> owning, RawTarget target,
                                                            std::string sql, std::vector<core::Value> params) {
  sql::Pool pool = target.lightweight_or_main();
  return blocking_call("vantor.execute_lightweight_blocking", std::move(owning), std::move(pool), std::move(target),
                       std::move(sql), std::move(params));
}

}  // namespace verided::vantor::connection
