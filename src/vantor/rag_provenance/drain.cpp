/*
 * Turns the lines of a sink directory's files into database rows and counts what became of them.
 * Control runs from drain_artifact_activation_events through drain_file and drain_line to
 * insert_line, and each step is awaited before the next begins, so one Run can be passed by
 * reference and its counters changed without a lock. A line is parsed, checked by
 * vocabulary_violation, made into a row by stored_row and only then sent to the database, which
 * itself decides whether the row is a duplicate. The run's model must be resolved and its tenant
 * set before the first file, since the rows and statements are built from both.
 */
#include "vantor/rag_provenance/drain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/json/record.hpp"
#include "core/overloaded.hpp"
#include "core/result_try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "observability/tracer.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/query.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace verided::vantor::rag_provenance {

namespace {

namespace fs = std::filesystem;
using observability::Field;
using observability::Level;

// One line of a sink file.
struct SourceEvent {
  // The fields up to observation_tier must be present in the JSON, or the line counts as
  // malformed.
  std::string artifact_id;
  std::string artifact_type;
  std::string session_id;
  std::string timestamp;
  std::string lifecycle_moment;
  std::string observation_tier;
  // From here on a field may be missing from the line; stored_row decides what is stored in its
  // place.
  std::optional<std::string> agent_id;
  std::optional<std::string> producer;
  std::optional<std::string> event_type;
  std::optional<std::int64_t> activation_schema_version;

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<SourceEvent>(
        "SourceEvent", j::required("artifact_id", &SourceEvent::artifact_id),
        j::required("artifact_type", &SourceEvent::artifact_type), j::required("session_id", &SourceEvent::session_id),
        j::required("timestamp", &SourceEvent::timestamp),
        j::required("lifecycle_moment", &SourceEvent::lifecycle_moment),
        j::required("observation_tier", &SourceEvent::observation_tier),
        j::optional("agent_id", &SourceEvent::agent_id), j::optional("producer", &SourceEvent::producer),
        j::optional("event_type", &SourceEvent::event_type),
        j::optional("activation_schema_version", &SourceEvent::activation_schema_version));
  }
};

// What one run shares between its steps.
struct Run {
  std::shared_ptr<connection::Engine> engine;
  // The run's own copy, which the entry point changes in place when it resolves the field
  // classifications.
  model::ModelDefinition model;
  std::string tenant;
  std::string correlation_id;
  // Every step below adds to these counters; the entry point returns them at the end.
  DrainOutcome outcome;
};

// Puts the run's correlation id in front of the caller's fields, so the events of one run can be
// picked out of a log that several runs share.
void log(const Run& run, Level level, std::string_view event, std::vector<Field> fields) {
  if (!observability::enabled(level)) return;
  fields.insert(fields.begin(), Field{"correlation_id", run.correlation_id});
  observability::emit(level, kDrainTarget, event, std::move(fields));
}

// Gives the bare name that goes into the logs, the errors and the source_file column. "/a/x.jsonl"
// becomes "x.jsonl", so moving the sink directory does not turn stored lines into new ones.
std::string file_label(const fs::path& path) {
  std::string name = path.filename().string();
  return core::utf8::is_valid(name) ? name : std::string("<unknown>");
}

// Collects the matching entries or fails as a whole: a listing that breaks off half way is
// dropped, not drained in part.
Result<std::vector<fs::path>, ActivationDrainError> list_source_files(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  std::vector<fs::path> files;
  // The error_code overloads report a failure through ec instead of throwing. ec is tested before
  // the iterator is used and again after the loop, because a failed increment also ends the loop.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_source_file_name(it->path().filename().string())) files.push_back(it->path());
  if (ec) return std::unexpected(ActivationDrainError{ActivationDrainError::ReadDir{ec.message()}});
  // A directory iterator gives entries in no particular order; sorting makes runs over the same
  // files go through them in the same sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// The whole file as UTF-8 text, or the operating system's text for the failure.
Result<std::string, std::string> read_text_file(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
      if (errno == EINTR) continue;
      const int error = errno;  // a directory fails here with EISDIR
      return std::unexpected(std::system_category().message(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text and not per buffer, since a multi-byte character may lie across two
  // reads. One invalid byte refuses the whole file, and none of its lines is stored.
  if (!core::utf8::is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Runs the read on the blocking pool so that a slow disk does not hold up the coroutine's thread.
// The job has its own copy of the path. An exception becomes an ordinary error text, so drain_file
// counts it like any other unreadable file and the run goes on.
async::Task<Result<std::string, std::string>> read_file_blocking(fs::path path) {
  try {
    auto reading = async::blocking([path]() { return read_text_file(path); });
    co_return co_await std::move(reading);
  } catch (...) {
    co_return std::unexpected(std::string("background task failed"));
  }
}

// Lines split at line feeds with a carriage return before one removed; a final line feed
// leaves no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The result holds views into the given text, which must outlive them. "a\r\n\nb" gives "a", ""
  // and "b": the empty line stays in the list because drain_file counts positions by it.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    // Only a carriage return that belongs to a line ending is removed; one at the very end of a
    // text without a final line feed stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Reports the first violation only, in the order tier, type, moment, so a line with several bad
// values still counts as one error. An empty result means that the line may be stored.
std::optional<ActivationDrainError> vocabulary_violation(const SourceEvent& e, const std::string& file,
                                                         std::size_t line) {
  if (!is_observation_tier(e.observation_tier))
    return ActivationDrainError{ActivationDrainError::UnrecognizedObservationTier{e.observation_tier, file, line}};
  if (!is_artifact_type(e.artifact_type))
    return ActivationDrainError{ActivationDrainError::UnrecognizedArtifactType{e.artifact_type, file, line}};
  if (!is_lifecycle_moment(e.lifecycle_moment))
    return ActivationDrainError{ActivationDrainError::UnrecognizedLifecycleMoment{e.lifecycle_moment, file, line}};
  return std::nullopt;
}

// Takes the event by value and moves its strings into the row. The tenant comes from the run and
// not from the line, so a sink file cannot choose where its rows go.
core::ValueMap stored_row(const Run& run, SourceEvent e, const std::string& file, std::size_t line) {
  core::ValueMap row;
  // The id is new on each attempt, so a repeated line is not recognised by it but by the unique
  // key over tenant, file and line.
  row.insert("id", core::Value(core::Uuid::new_v4().to_string()));
  row.insert("artifact_type", core::Value(std::move(e.artifact_type)));
  row.insert("artifact_id", core::Value(std::move(e.artifact_id)));
  // A missing agent_id leaves the column out of the row, whereas the other three optional fields
  // get a default: version 0, kDefaultEventType and kDefaultProducer.
  if (e.agent_id) row.insert("agent_id", core::Value(std::move(*e.agent_id)));
  row.insert("session_id", core::Value(std::move(e.session_id)));
  row.insert("timestamp", core::Value(std::move(e.timestamp)));
  row.insert("activation_schema_version", core::Value(e.activation_schema_version.value_or(0)));
  row.insert("event_type", core::Value(e.event_type.value_or(std::string(kDefaultEventType))));
  row.insert("lifecycle_moment", core::Value(std::move(e.lifecycle_moment)));
  row.insert("observation_tier", core::Value(std::move(e.observation_tier)));
  row.insert("producer", core::Value(e.producer.value_or(std::string(kDefaultProducer))));
  row.insert("source_file", core::Value(file));
  row.insert("source_line", core::Value(static_cast<std::int64_t>(line)));
  row.insert(run.model.tenant_column_name(), core::Value(run.tenant));
  return row;
}

// The insert made to skip only a duplicate of an existing row. On MySQL the duplicate-key
// clause sets the key to itself: INSERT IGNORE would also turn a bad value into a warning
// and store a zero value that counts as inserted.
std::string skip_duplicate_clause(const model::ModelDefinition& m) {
  // With either clause the stored row keeps its values, and the database reports a duplicate
  // through the count of affected rows, not as an error.
  if (m.dialect != Dialect::MySql) return " ON CONFLICT DO NOTHING";
  std::string key = "`" + std::string(m.primary_key_column()) + "`";
  return " ON DUPLICATE KEY UPDATE " + key + " = " + key;
}

// The clause is added before the translation, so that the finished statement is translated as one
// piece. It contains no placeholder, so the values and hints from build_insert_sql still match the
// statement by position.
Result<query::BuiltStatement, VantorError> insert_statement(const model::ModelDefinition& m, const core::ValueMap& row) {
  VERIDED_TRY(built, query::build_insert_sql(m, row));
  built->sql += skip_duplicate_clause(m);
  VERIDED_TRY(translated, placeholder_translation::translate_statement(built->sql, m.dialect));
  built->sql = std::move(*translated);
  return built;
}

// drain_line maps each of these to one counter.
enum class InsertResult { Inserted, Duplicate, Failed };

// Sends one row and reports how it went. Failures are logged here with file and line and come back
// as Failed, so the caller has only to count.
async::Task<InsertResult> insert_line(Run& run, core::ValueMap row, const std::string& file, std::size_t line) {
  const std::vector<Field> at{{"file", file}, {"line", std::to_string(line)}};
  auto statement = insert_statement(run.model, row);
  // The statement could not be built, so the database was not asked at all.
  if (!statement) {
    ActivationDrainError error{ActivationDrainError::Framework{std::move(statement.error())}};
    log(run, Level::Error, "artifact_activation_drain.insert_error",
        {at[0], at[1], {"error", error.to_string()}});
    co_return InsertResult::Failed;
  }
  sql::Query query(statement->sql);
  connection::bind_values_typed(query, statement->values, statement->hints);
  auto running = run.engine->primary_pool().rows_affected(std::move(query));
  auto affected = co_await std::move(running);
  if (!affected) {
    // The driver's text is redacted before it enters the error, because the next line writes that
    // error to the log.
    ActivationDrainError error{ActivationDrainError::Database{redact::redact_driver_error(affected.error())}};
    log(run, Level::Error, "artifact_activation_drain.insert_error", {at[0], at[1], {"error", error.to_string()}});
    co_return InsertResult::Failed;
  }
  // A skipped duplicate shows as 0 affected rows. On MySQL this holds for an update that changes
  // nothing, provided the connection does not set CLIENT_FOUND_ROWS, which makes the server report
  // 1 and would count duplicates as inserted.
  if (*affected > 0) {
    log(run, Level::Debug, "artifact_activation_drain.insert", at);
    co_return InsertResult::Inserted;
  }
  log(run, Level::Debug, "artifact_activation_drain.skip_duplicate", at);
  co_return InsertResult::Duplicate;
}

// Adds exactly one to inserted, skipped_duplicates or errored, whichever way the line goes. The
// text is a view into the file's content, which drain_file keeps alive while it waits.
async::Task<void> drain_line(Run& run, std::string_view text, const std::string& file, std::size_t line) {
  auto event = core::json::read<SourceEvent>(text);
  if (!event) {
    ++run.outcome.errored;
    ActivationDrainError error{ActivationDrainError::MalformedLine{file, line, event.error().to_string()}};
    log(run, Level::Warn, "artifact_activation_drain.malformed_line",
        {{"file", file}, {"line", std::to_string(line)}, {"error", error.to_string()}});
    co_return;
  }
  // Must come before stored_row, which moves the strings out of the event.
  if (auto violation = vocabulary_violation(*event, file, line)) {
    ++run.outcome.errored;
    log(run, Level::Warn, "artifact_activation_drain.closed_vocab_violation",
        {{"file", file}, {"line", std::to_string(line)}, {"error", violation->to_string()}});
    co_return;
  }
  auto inserting = insert_line(run, stored_row(run, std::move(*event), file, line), file, line);
  switch (co_await std::move(inserting)) {
    case InsertResult::Inserted: ++run.outcome.inserted; break;
    case InsertResult::Duplicate: ++run.outcome.skipped_duplicates; break;
    case InsertResult::Failed: ++run.outcome.errored; break;
  }
}

// Drains one file from top to bottom. An unreadable file adds one to errored and nothing to
// files_processed, so errored counts files as well as lines.
async::Task<void> drain_file(Run& run, fs::path path) {
  const std::string file = file_label(path);
  auto reading = read_file_blocking(path);
  auto text = co_await std::move(reading);
  if (!text) {
    ++run.outcome.errored;
    ActivationDrainError error{ActivationDrainError::ReadFile{file, text.error()}};
    log(run, Level::Error, "artifact_activation_drain.file_read_error", {{"file", file}, {"error", error.to_string()}});
    co_return;
  }
  // Counts a file once it has been read, even if all its lines are refused afterwards.
  ++run.outcome.files_processed;
  log(run, Level::Debug, "artifact_activation_drain.file", {{"file", file}});
  std::size_t number = 0;
  for (std::string_view line : split_lines(*text)) {
    ++number;
    if (core::utf8::trim_white_space(line).empty()) continue;
    auto draining = drain_line(run, line, file, number);
    co_await std::move(draining);
  }
}

// True for no tenant, an empty one and one of white space only.
bool blank(const std::optional<std::string>& tenant) {
  return !tenant || core::utf8::trim_white_space(*tenant).empty();
}

}  // namespace

// The visitor has one lambda per alternative, so a new error kind does not compile until it has a
// text here. A Framework error passes on its own text without a prefix.
std::string ActivationDrainError::to_string() const {
  using E = ActivationDrainError;
  return std::visit(
      core::Overloaded{
          [](const E::ReadDir& e) { return fmt::format("cannot read activation directory: {}", e.io_error); },
          [](const E::ReadFile& e) { return fmt::format("cannot read activation file `{}`: {}", e.file, e.io_error); },
          [](const E::MalformedLine& e) {
            return fmt::format("malformed activation event in `{}` line {}: {}", e.file, e.line, e.json_error);
          },
          [](const E::UnrecognizedObservationTier& e) {
            return fmt::format(
                "unrecognized observation_tier `{}` in `{}` line {}: a tier is persisted VERBATIM and MUST be one of "
                "observed / availability / self-reported \u2014 never coerced to a default",
                e.value, e.file, e.line);
          },
          [](const E::UnrecognizedArtifactType& e) {
            return fmt::format("unrecognized artifact_type `{}` in `{}` line {}: must be one of agent / skill / rule / hook",
                               e.value, e.file, e.line);
          },
          [](const E::UnrecognizedLifecycleMoment& e) {
            return fmt::format(
                "unrecognized lifecycle_moment `{}` in `{}` line {}: must be one of session-start / pre-tool-use / "
                "post-tool-use / session-end",
                e.value, e.file, e.line);
          },
          [](const E::Framework& e) { return e.error.to_string(); },
          [](const E::Database& e) { return fmt::format("activation drain database error: {}", e.driver_error); },
      },
      kind);
}

// These three lists are repeated by hand in the messages of to_string above; a new word has to be
// added in both places.
bool is_artifact_type(std::string_view t) { return t == "agent" || t == "skill" || t == "rule" || t == "hook"; }
bool is_observation_tier(std::string_view t) { return t == "observed" || t == "availability" || t == "self-reported"; }
bool is_lifecycle_moment(std::string_view t) {
  return t == "session-start" || t == "pre-tool-use" || t == "post-tool-use" || t == "session-end";
}

// "a.b.jsonl" is accepted. ".jsonl" has its only dot at position 0 and is refused, as are
// "a.JSONL" and "a.jsonl.gz".
bool is_source_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

// Prepares the run, lists the directory once and drains the files one after another. Files that
// appear after the listing wait for the next run. The engine must not be null, as it is used even
// before the tenant is checked.
async::Task<Result<DrainOutcome, ActivationDrainError>> drain_artifact_activation_events(
    std::shared_ptr<connection::Engine> engine, std::optional<std::string> tenant, std::string directory) {
  Run run{std::move(engine), artifact_activation_event_model(), {}, core::Uuid::new_v4().to_string(), {}};
  // The local variable keeps the span open until the coroutine ends, on the error returns too. It
  // carries the same correlation id as the log events.
  observability::Span span = observability::global_tracer("verided_rag_provenance")
                                 .start_span("rag_provenance.artifact_activation_drain",
                                             {{"correlation_id", run.correlation_id}, {"dir", directory}},
                                             observability::current_span_context());
  // Done before any insert is built, since insert_statement works from this model.
  classification::resolve_field_classifications(run.model, run.engine->models().binding());
  // Tested before the directory is touched, so a call with neither tenant nor readable directory
  // reports the tenant.
  if (blank(tenant))
    co_return std::unexpected(ActivationDrainError{ActivationDrainError::Framework{VantorError::TenantRequired{run.model.name}}});
  // Stored as given; the white space trimmed in blank() served the test only.
  run.tenant = std::move(*tenant);
  VERIDED_CO_TRY(files, list_source_files(directory));
  for (const auto& path : *files) {
    auto draining = drain_file(run, path);
    co_await std::move(draining);
  }
  log(run, Level::Info, "artifact_activation_drain.summary",
      {{"inserted", std::to_string(run.outcome.inserted)},
       {"skipped_duplicates", std::to_string(run.outcome.skipped_duplicates)},
       {"errored", std::to_string(run.outcome.errored)},
       {"files_processed", std::to_string(run.outcome.files_processed)}});
  co_return run.outcome;
}

}  // namespace verided::vantor::rag_provenance
