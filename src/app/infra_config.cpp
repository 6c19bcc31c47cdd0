/*
 * Turns environment variables into a ready runtime with its stores attached. Reading never stops
 * at a bad value: each refusal is collected in the configuration, and the set-up coroutine adds
 * its own before it fails once with the whole list. After that the level decides the path:
 * in-memory and local-file set-ups differ in their checkpoint store, while the database levels
 * open one pool, prepare the schema and build their SQL stores over it, with a task queue added
 * for several workers. On each path the stores must be filled in before they are attached, and the
 * runtime is placed in the result last.
 */
#include "app/infra_config.hpp"

#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/setting_words.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "infra/saga/postgres_saga_store.hpp"
#include "infra/sql/postgres_checkpoint_store.hpp"
#include "infra/sql/postgres_dead_letter_queue.hpp"
#include "infra/sql/postgres_execution_store.hpp"
#include "infra/sql/postgres_idempotency_store.hpp"
#include "infra/sql/postgres_infra.hpp"
#include "infra/sql/sql_support.hpp"
#include "infra/sql/sqlite_checkpoint_store.hpp"
#include "observability/diag.hpp"
#include "sql/sqlite_url.hpp"

namespace verided::app {

// What is set up here is the durable infrastructure's.
using namespace infra;

namespace {

constexpr std::string_view kTarget = "verided_core::infra_config";
// Thirty minutes, used when VERIDED_VISIBILITY_TIMEOUT_SECS is unset or blank.
constexpr std::uint64_t kEnvDefaultVisibilityTimeoutSecs = 1800;
constexpr std::size_t kExecutionBound = 10000;
// The dead letter queue held in memory gets a tenth of the capacity of the SQL one below.
constexpr std::size_t kMemoryDlqCapacity = 1000;
constexpr std::size_t kSqlDlqCapacity = 10000;

// Full Unicode lower-casing (root locale); ASCII-only texts take the short way.
std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len16 = 0;
  // A measuring call: with no buffer ICU reports the needed length and sets an overflow status.
  // ICU functions do nothing when handed a failed status, so it is reset before each following
  // call. The same pair of calls is repeated for the lower-casing and for the way back to UTF-8.
  u_strFromUTF8(nullptr, 0, &len16, text.data(), static_cast<std::int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  std::u16string wide(static_cast<std::size_t>(len16), u'\0');
  u_strFromUTF8(wide.data(), len16, nullptr, text.data(), static_cast<std::int32_t>(text.size()),
                &status);
  // Text that cannot be converted comes back unchanged, not empty, so a later refusal can still
  // quote it. The buffers have no room for a terminator, which ICU reports as a warning that
  // U_FAILURE does not count.
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  // Measured afresh because lower-casing can change the length: U+0130 is one UTF-16 unit but
  // becomes two, "i" and a combining dot.
  const std::int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  u_strToLower(lower.data(), lower_len, wide.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(len8), '\0');
  u_strToUTF8(out.data(), len8, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The variable's value when it is set and valid UTF-8. A value that is set but not UTF-8
// is refused: read as unset it would silently pick another level or worker id.
std::optional<std::string> env_text(const char* name, std::vector<std::string>& refused) {
  // A variable set to the empty string is present and gives an empty text, not none; callers that
  // treat empty as unset test for that themselves. The value is copied on return because getenv's
  // storage may change with the environment.
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  if (!core::utf8::is_valid(value)) {
    refused.push_back(fmt::format("{} is set to a value that is not valid UTF-8", name));
    return std::nullopt;
  }
  return std::string(value);
}

// A VERIDED_* count: unset or empty gives `fallback`; white space around the digits is
// ignored; anything else (a sign other than "+", a letter, an overflow, a value below `min`)
// is refused with what the variable takes.
std::uint64_t env_count(const char* name, std::uint64_t min, std::uint64_t max, std::uint64_t fallback,
                        std::vector<std::string>& refused) {
  auto text = env_text(name, refused);
  // None means unset or already refused as bad UTF-8, so no second message is added for the same
  // variable.
  if (!text) return fallback;
  const std::string_view trimmed = core::utf8::trim_white_space(*text);
  if (trimmed.empty()) return fallback;
  auto value = parse_env_unsigned(trimmed, max);
  // With `min` 1, " +4 " is trimmed to "+4" and gives 4, while "0" parses but falls through to the
  // refusal.
  if (value && *value >= min) return *value;
  refused.push_back(fmt::format("{} is {}, which is not a whole number from {} to {} (decimal digits, an optional "
                                "leading \"+\"); unset, it is {}",
                                name, core::text_forms::string_debug(*text), min, max, fallback));
  // The fallback merely lets reading go on to the next variable; the entry just added to `refused`
  // stops the set-up before the number is used.
  return fallback;
}

// The order is part of the meaning: parse_checkpoint_policy uses a word's position as the index
// into its own policy array, so both lists must change together. In the strategy list below,
// position 1 is tested for directly.
constexpr std::string_view kPolicyWords[] = {"never", "per_level", "per_node"};
constexpr std::string_view kStrategyWords[] = {"none", "execution_scoped"};

// A word setting's text: unset or empty (after white space) gives the default word.
std::string env_word(const char* name, std::string_view fallback, std::vector<std::string>& refused) {
  auto text = env_text(name, refused);
  // White space is trimmed for the blank test alone; a word such as " Never " is returned as "
  // never ", with its spaces.
  if (!text || core::utf8::trim_white_space(*text).empty()) return std::string(fallback);
  return to_lower(*text);
}

std::string_view policy_name(engine::CheckpointPolicy policy) {
  switch (policy) {
    case engine::CheckpointPolicy::PerLevel: return "PerLevel";
    case engine::CheckpointPolicy::PerNode: return "PerNode";
    default: return "Never";
  }
}

// Names more kinds than the environment can select: parse_idempotency_strategy yields just None or
// ExecutionScoped.
std::string_view strategy_name(const idempotency::IdempotencyKeyStrategy& strategy) {
  switch (strategy.kind()) {
    case idempotency::IdempotencyKeyStrategy::Kind::ExecutionScoped: return "ExecutionScoped";
    case idempotency::IdempotencyKeyStrategy::Kind::InputScoped: return "InputScoped";
    case idempotency::IdempotencyKeyStrategy::Kind::FromInput: return "FromInput";
    default: return "None";
  }
}

// Every refusal, one per variable, in the order they were read.
std::string refusal_text(const std::vector<std::string>& refused) {
  std::string out;
  for (const std::string& line : refused) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

void info(std::string_view message, std::vector<observability::Field> fields = {}) {
  observability::emit(observability::Level::Info, kTarget, message, std::move(fields));
}

// Reads the checkpoint policy and idempotency strategy out of `out`, so both must be set there
// before the call. The engine's refusal is passed on as an InvalidConfig error with its message.
Result<std::shared_ptr<engine::Runtime>, InfraConfigError> new_runtime(
    const ConfiguredInfra& out, std::shared_ptr<const workflow::NodeRegistry> registry,
    std::shared_ptr<async::Runtime> async) {
  engine::RuntimeConfig config = engine::RuntimeConfig::defaults();
  out.apply(config);
  auto runtime = engine::Runtime::create(std::move(config), std::move(registry), std::move(async));
  if (!runtime) return unexpected(InfraConfigError::invalid_config(runtime.error().message));
  return std::move(*runtime);
}

// Every slot is filled; the set-up runs before the runtime is shared with anyone.
void attach(engine::Runtime& runtime, const InfraStores& stores) {
  runtime.set_checkpoint_store(stores.checkpoint_store);
  runtime.set_execution_store(stores.execution_store);
  runtime.set_dead_letter_queue(stores.dead_letter_queue);
  runtime.set_idempotency_store(stores.idempotency_store);
  runtime.set_saga_store(stores.saga_store);
}

// Fills four of the five slots. The checkpoint store is left to the caller, because it is the one
// store in which the in-memory and local-file levels differ.
void attach_memory_stores(InfraStores& stores) {
  stores.execution_store = std::make_shared<InMemoryExecutionStore>(kExecutionBound);
  stores.dead_letter_queue = std::make_shared<InMemoryDlq>(kMemoryDlqCapacity);
  stores.idempotency_store = std::make_shared<InMemoryIdempotencyStore>();
  stores.saga_store = std::make_shared<InMemorySagaStore>();
}

}  // namespace

// The switch has no default, so a compiler can warn when a new level lacks a case; the return
// after it covers a value outside the enumeration. The two functions below are built the same way.
std::string_view infra_level_text(InfraLevel level) {
  switch (level) {
    case InfraLevel::InMemory: return "in_memory";
    case InfraLevel::LocalFile: return "local_file";
    case InfraLevel::SharedState: return "shared_state";
    case InfraLevel::MultiWorker: return "multi_worker";
  }
  return "in_memory";
}

std::string_view infra_level_description(InfraLevel level) {
  switch (level) {
    case InfraLevel::InMemory: return "Level 0 (in-memory)";
    case InfraLevel::LocalFile: return "Level 0.5 (local file)";
    case InfraLevel::SharedState: return "Level 1 (shared state)";
    case InfraLevel::MultiWorker: return "Level 2 (multi-worker)";
  }
  return "Level 0 (in-memory)";
}

std::string_view infra_level_name(InfraLevel level) {
  switch (level) {
    case InfraLevel::InMemory: return "InMemory";
    case InfraLevel::LocalFile: return "LocalFile";
    case InfraLevel::SharedState: return "SharedState";
    case InfraLevel::MultiWorker: return "MultiWorker";
  }
  return "InMemory";
}

std::optional<std::uint64_t> parse_env_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both an empty text and a lone "+". A second "+" is not removed and fails the digit
  // test.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With `max` 255 and `value` 25, digit 5
    // gives 250 / 10 = 25 and passes to 255, while digit 6 gives 249 / 10 = 24 and is refused. As
    // `max - digit` is unsigned, `max` must be at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

InfraConfig InfraConfig::from_env() {
  InfraConfig config;
  auto& refused = config.refused;
  config.database_url = env_text("VERIDED_DATABASE_URL", refused);
  config.checkpoint_policy = env_word("VERIDED_CHECKPOINT_POLICY", "never", refused);
  config.idempotency = env_word("VERIDED_IDEMPOTENCY", "none", refused);
  // Zero workers is accepted, and level() then treats it like one.
  config.workers = env_count("VERIDED_WORKERS", 0, std::numeric_limits<std::uint64_t>::max(), 1, refused);
  if (auto id = env_text("VERIDED_WORKER_ID", refused)) {
    // An id that is set but empty is taken as it stands; the host name is used when the variable
    // is unset or was refused.
    config.worker_id = std::move(*id);
  } else {
    // The host only names the worker: a host variable that cannot be read is skipped.
    std::vector<std::string> unread;
    // HOSTNAME wins over COMPUTERNAME, and "unknown" stands in for both. Host "web1" with process
    // 42 gives "web1-42"; the process id keeps apart workers running at the same time on one host.
    std::string host = env_text("HOSTNAME", unread).value_or(env_text("COMPUTERNAME", unread).value_or("unknown"));
    config.worker_id = fmt::format("{}-{}", host, ::getpid());
  }
  return config;
}

InfraLevel InfraConfig::level() const {
  // Tests presence, not content: a URL set to an empty string does not select the in-memory level.
  if (!database_url) return InfraLevel::InMemory;
  if (sql::is_sqlite_url(*database_url)) return InfraLevel::LocalFile;
  // The worker count matters just here. Two workers with a server database give MultiWorker, but
  // eight with a SQLite URL still give LocalFile.
  return workers >= 2 ? InfraLevel::MultiWorker : InfraLevel::SharedState;
}

Result<engine::CheckpointPolicy, std::string> InfraConfig::parse_checkpoint_policy(std::string_view text) {
  constexpr engine::CheckpointPolicy kPolicies[] = {engine::CheckpointPolicy::Never, engine::CheckpointPolicy::PerLevel,
                                                    engine::CheckpointPolicy::PerNode};
  // `find` gives a position in kPolicyWords, and kPolicies lists the policies in that same order.
  if (auto at = core::setting_words::find(text, kPolicyWords)) return kPolicies[*at];
  return unexpected(core::setting_words::unknown_word_message("VERIDED_CHECKPOINT_POLICY", text, "a checkpoint policy",
                                                              kPolicyWords));
}

Result<idempotency::IdempotencyKeyStrategy, std::string> InfraConfig::parse_idempotency_strategy(std::string_view text) {
  if (auto at = core::setting_words::find(text, kStrategyWords)) {
    // Position 1 in kStrategyWords is "execution_scoped"; the other word is "none". A word added
    // to that list would come out as none until this choice is extended.
    return *at == 1 ? idempotency::IdempotencyKeyStrategy::execution_scoped() : idempotency::IdempotencyKeyStrategy::none();
  }
  return unexpected(core::setting_words::unknown_word_message(
      "VERIDED_IDEMPOTENCY", text, "an idempotency strategy the environment can choose", kStrategyWords));
}

std::string sqlite_path_from_url(std::string_view url) {
  // One reading for every component that opens the same URL; "sqlite:////var/x.db" is the
  // absolute /var/x.db here as it is for the database framework.
  return sql::sqlite_url_file(url).value_or(std::string(url));
}

std::string InfraConfigError::message() const {
  switch (kind_) {
    // Dereferencing `checkpoint_` relies on the constructors: the one that sets this kind also
    // fills the pointer, and the other leaves it null and fills `text_`.
    case Kind::Checkpoint: return "checkpoint store error: " + checkpoint_->message();
    case Kind::Database: return "database error: " + text_;
    case Kind::InvalidConfig: return "invalid config: " + text_;
  }
  return text_;
}

// The error keeps ownership, shared with its copies, so the pointer is valid while one of them
// lives.
const ChainedError* InfraConfigError::source() const { return checkpoint_.get(); }

std::string InfraConfigError::debug() const {
  switch (kind_) {
    case Kind::Checkpoint: return fmt::format("Checkpoint({})", checkpoint_->debug());
    case Kind::Database: return fmt::format("Database({})", core::text_forms::string_debug(text_));
    case Kind::InvalidConfig:
      return fmt::format("InvalidConfig({})", core::text_forms::string_debug(text_));
  }
  return text_;
}

namespace {

// The local-file level's store, from the one reading of a SQLite URL: its query options are
// honoured, and a read-only database is refused here, as this level's stores write to it.
Result<std::shared_ptr<SqliteCheckpointStore>, InfraConfigError> open_local_file_store(std::string_view url) {
  auto options = sql::SqliteConnectOptions::parse(url);
  if (!options) {
    return unexpected(InfraConfigError::invalid_config("VERIDED_DATABASE_URL: " + options.error().detail_text()));
  }
  if (options->read_only) {
    return unexpected(InfraConfigError::invalid_config(
        "VERIDED_DATABASE_URL opens the database read-only (mode=ro), but the stores set up from the "
        "environment write to it; give mode=rw or mode=rwc, or no mode"));
  }
  // Opened from the parsed options, not from a bare path, so that the options given in the URL
  // take effect.
  auto store = SqliteCheckpointStore::open(std::move(*options));
  if (!store) return unexpected(InfraConfigError::checkpoint(std::move(store.error())));
  return std::move(*store);
}

}  // namespace

async::Task<Result<ConfiguredInfra, InfraConfigError>> configure_from_env_future(
    InfraConfig config, std::shared_ptr<const workflow::NodeRegistry> registry,
    std::shared_ptr<async::Runtime> async) {
  // Filled step by step and returned on success alone; an early error return drops whatever it
  // holds by then. The level comes first because later steps and log lines read it from here.
  ConfiguredInfra out;
  out.level = config.level();
  out.worker_id = config.worker_id;
  auto policy = InfraConfig::parse_checkpoint_policy(config.checkpoint_policy);
  // Word errors join the refusals already gathered by from_env, so a user with three bad variables
  // sees all three in one message.
  if (!policy) config.refused.push_back(std::move(policy.error()));
  auto strategy = InfraConfig::parse_idempotency_strategy(config.idempotency);
  if (!strategy) config.refused.push_back(std::move(strategy.error()));
  // Read now, though only the database levels use them: a bad value is refused at every level.
  const auto max_connections =
      env_count("VERIDED_DB_MAX_CONNECTIONS", 1, std::numeric_limits<std::uint32_t>::max(), 10, config.refused);
  const auto visibility_timeout_secs = env_count("VERIDED_VISIBILITY_TIMEOUT_SECS", 0,
                                                 std::numeric_limits<std::uint64_t>::max(),
                                                 kEnvDefaultVisibilityTimeoutSecs, config.refused);
  // Must stay ahead of the next two lines: an empty list is what proves that `policy` and
  // `strategy` hold values and may be dereferenced.
  if (!config.refused.empty()) co_return unexpected(InfraConfigError::invalid_config(refusal_text(config.refused)));
  out.checkpoint_policy = *policy;
  out.idempotency_strategy = std::move(*strategy);
  info("verided infrastructure auto-configured",
       {{"level", std::string(infra_level_name(out.level))},
        {"checkpoint_policy", std::string(policy_name(out.checkpoint_policy))},
        {"idempotency", std::string(strategy_name(out.idempotency_strategy))},
        {"workers", std::to_string(config.workers)},
        {"worker_id", config.worker_id}});

  if (out.level == InfraLevel::InMemory) {
    // Built before the stores, so a configuration that the engine refuses ends the set-up first.
    // `out` already carries the policy and strategy that new_runtime applies.
    auto runtime = new_runtime(out, std::move(registry), std::move(async));
    if (!runtime) co_return unexpected(std::move(runtime.error()));
    out.stores.checkpoint_store = std::make_shared<InMemoryCheckpointStore>();
    attach_memory_stores(out.stores);
    // Comes after both store steps, since attach hands over whatever the slots hold at that
    // moment.
    attach(**runtime, out.stores);
    out.runtime = std::move(*runtime);
    info("Level 0 (in-memory): all stores configured");
    co_return out;
  }

  if (out.level == InfraLevel::LocalFile) {
    auto runtime = new_runtime(out, std::move(registry), std::move(async));
    if (!runtime) co_return unexpected(std::move(runtime.error()));
    // This path is for the log line below; the store itself is opened from the full URL.
    const std::string path = sqlite_path_from_url(*config.database_url);
    auto store = open_local_file_store(*config.database_url);
    if (!store) co_return unexpected(std::move(store.error()));
    out.stores.checkpoint_store = std::move(*store);
    info("SQLite checkpoint store opened", {{"path", path}});
    // At this level just the checkpoints go to the file. Executions, dead letters, idempotency
    // keys and sagas stay in memory and are lost when the process ends.
    attach_memory_stores(out.stores);
    attach(**runtime, out.stores);
    out.runtime = std::move(*runtime);
    info("Level 0.5 (local file): stores configured");
    co_return out;
  }

  // The database-backed stores speak PostgreSQL (and SQLite); a MySQL/MariaDB URL is
  // refused before anything is sent to it.
  if (auto parsed = sql::ConnectOptions::parse(*config.database_url);
      parsed && parsed->backend() == sql::Backend::MySql) {
    co_return unexpected(
        InfraConfigError::invalid_config("VERIDED_DATABASE_URL names a MySQL/MariaDB database; the "
                                         "durable stores support PostgreSQL and SQLite "
                                         "only"));
  }
  // A URL that ConnectOptions could not parse was not refused above; it goes on to the connect
  // call, whose failure is reported as a database error.
  sql::PoolOptions options;
  // The cast loses nothing, because env_count capped the number at the 32-bit maximum.
  options.max_connections = static_cast<std::uint32_t>(max_connections);
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.test_before_acquire = true;
  options.slow_acquire_threshold = std::chrono::seconds(2);
  auto pool = co_await sql::Pool::connect(*config.database_url, options);
  if (!pool)
    co_return unexpected(InfraConfigError::database(durability::connect_error_text(pool.error())));

  // The schema is prepared before any store is made over the pool, and a failure here returns
  // before a runtime is built.
  auto schema = co_await postgres_infra::ensure_schema(*pool);
  if (!schema) co_return unexpected(InfraConfigError::database("schema error: " + schema.error()));
  auto runtime = new_runtime(out, std::move(registry), std::move(async));
  if (!runtime) co_return unexpected(std::move(runtime.error()));
  auto again = co_await postgres_infra::ensure_schema(*pool);
  if (!again) co_return unexpected(InfraConfigError::database("schema error: " + again.error()));

  auto dlq = co_await PostgresDlq::create(*pool, kSqlDlqCapacity);
  auto saga = co_await PostgresSagaStore::open(*pool);
  out.stores.checkpoint_store = std::make_shared<PostgresCheckpointStore>(*pool);
  out.stores.execution_store = std::make_shared<PostgresExecutionStore>(*pool);
  out.stores.dead_letter_queue = std::move(dlq);
  out.stores.saga_store = std::move(saga);

  auto idempotency = co_await PostgresIdempotencyStore::create(*pool);
  if (!idempotency) {
    co_return unexpected(InfraConfigError::database("idempotency schema initialization failed: " +
                                                    idempotency.error().message()));
  }
  out.stores.idempotency_store = std::move(*idempotency);
  // Waits for the idempotency store, the last of the five, whose creation can still fail the
  // set-up.
  attach(**runtime, out.stores);

  if (out.level == InfraLevel::MultiWorker) {
    // Recorded for this level alone; at the others the setting is checked but the field stays
    // empty.
    out.visibility_timeout_secs = visibility_timeout_secs;
    auto queue =
        std::make_shared<SqlxTaskQueue>(*pool, config.worker_id, *out.visibility_timeout_secs);
    auto queue_schema = co_await queue->ensure_schema();
    if (!queue_schema) {
      co_return unexpected(InfraConfigError::database("task queue schema initialization failed: " +
                                                      queue_schema.error().message()));
    }
    // The queue enters the result after its schema is in place, so a returned configuration does
    // not carry a queue without its tables.
    out.task_queue = std::move(queue);
    out.worker_settings = WorkerSettings{};
    info("Level 2 (multi-worker): task queue and worker config created",
         {{"level", std::string(infra_level_name(out.level))},
          {"worker_id", config.worker_id},
          {"workers", std::to_string(config.workers)},
          {"visibility_timeout_secs", std::to_string(*out.visibility_timeout_secs)}});
  }
  info("database-backed stores configured", {{"level", std::string(infra_level_name(out.level))},
                                             {"worker_id", config.worker_id},
                                             {"workers", std::to_string(config.workers)}});
  // The local pool is moved from here, so anything that still needs `*pool` has to come before
  // this line.
  out.pool = std::move(*pool);
  out.runtime = std::move(*runtime);
  co_return out;
}

async::Task<Result<std::shared_ptr<engine::Runtime>, InfraConfigError>> configure_runtime_from_env(
    std::shared_ptr<const workflow::NodeRegistry> registry) {
  // No async runtime is passed, so the engine runs on its own.
  auto setup = configure_from_env_future(InfraConfig::from_env(), std::move(registry));
  auto configured = co_await std::move(setup);
  if (!configured) co_return unexpected(std::move(configured.error()));
  // Moved, not copied: a second handle left in `configured` would raise the count to 2 and make
  // the check below fail every time.
  std::shared_ptr<engine::Runtime> runtime = std::move(configured->runtime);
  // Lets go of the queue before the owners are counted. The remaining parts of `configured` go
  // when this coroutine finishes, leaving the caller with the runtime.
  configured->task_queue.reset();
  if (runtime.use_count() != 1) {
    co_return unexpected(
        InfraConfigError::invalid_config("the configured runtime's shared handle has multiple "
                                         "owners; use configure_full() instead"));
  }
  co_return runtime;
}

}  // namespace verided::app
