// PostgreSQL backend: libpq's non-blocking interface, with the connection socket
// watched by the runtime's reactor, so a query never occupies a thread while it waits.
#include <libpq-fe.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/cpu_pause.hpp"
#include "async/runtime.hpp"
#include "core/secure_wipe.hpp"
#include "core/unique_fd.hpp"
#include "sql/internal/answer_watch.hpp"
#include "sql/internal/raw_connection.hpp"
#include "sql/internal/row_set_builder.hpp"

namespace verided::sql::detail {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstRecheck = std::chrono::milliseconds(5);
constexpr auto kMaxRecheck = std::chrono::milliseconds(200);
// A wait for the first part of an answer sleeps in the kernel, the kernel waking the thread
// as soon as input lands, when that statement's answers lately began soon enough (see
// `first_part_within`): within the watch's own reach, for up to kQuickFirstPartSleep; within
// kFirstPartReach, as a write whose commit waits for the log to reach the disk (about a
// millisecond here), for up to kFirstPartSleep, while fewer than half the runtime's workers
// sleep so (none on a runtime of one worker, whose other tasks would wait that long).
// Either sleep is longer than the windows that lead to it.
constexpr Clock::duration kQuickFirstPartSleep = std::chrono::milliseconds(1);
constexpr Clock::duration kFirstPartReach =
    detail::AnswerWatch::kMaxWatch == Clock::duration::zero() ? Clock::duration::zero() : std::chrono::microseconds(2500);
constexpr Clock::duration kFirstPartSleep = std::chrono::milliseconds(5);
static_assert(kQuickFirstPartSleep >= 2 * detail::AnswerWatch::kMaxWatch);
static_assert(kFirstPartSleep >= 2 * kFirstPartReach && kFirstPartReach >= detail::AnswerWatch::kMaxWatch);

// Threads of the process in a long sleep for the first part of an answer.
std::atomic<std::size_t> sleeping_for_answers{0};

// A place among the threads allowed a long sleep, taken for the sleep's length (or none).
class LongAnswerSleep {
 public:
  LongAnswerSleep() : held_(take()) {}
  ~LongAnswerSleep() {
    if (held_) sleeping_for_answers.fetch_sub(1, std::memory_order_relaxed);
  }
  LongAnswerSleep(const LongAnswerSleep&) = delete;
  LongAnswerSleep& operator=(const LongAnswerSleep&) = delete;
  explicit operator bool() const { return held_; }

 private:
  static bool take() {
    const async::Runtime* runtime = async::Runtime::current();
    const std::size_t most = runtime != nullptr ? runtime->worker_count() / 2 : 1;
    std::size_t sleeping = sleeping_for_answers.load(std::memory_order_relaxed);
    while (sleeping < most) {
      if (sleeping_for_answers.compare_exchange_weak(sleeping, sleeping + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  bool held_;
};

// Type OIDs of the built-in types the driver decodes or names.
enum Oid : unsigned {
  kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
  kOid = 26, kJson = 114, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
  kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kInterval = 1186,
  kNumeric = 1700, kUuid = 2950, kJsonb = 3802,
};

std::string pg_type_name(unsigned oid) {
  switch (oid) {
    case kBool: return "BOOL";
    case kBytea: return "BYTEA";
    case kName: return "NAME";
    case kInt8: return "INT8";
    case kInt2: return "INT2";
    case kInt4: return "INT4";
    case kText: return "TEXT";
    case kOid: return "OID";
    case kJson: return "JSON";
    case kFloat4: return "FLOAT4";
    case kFloat8: return "FLOAT8";
    case kBpchar: return "BPCHAR";
    case kVarchar: return "VARCHAR";
    case kDate: return "DATE";
    case kTime: return "TIME";
    case kTimestamp: return "TIMESTAMP";
    case kTimestamptz: return "TIMESTAMPTZ";
    case kInterval: return "INTERVAL";
    case kNumeric: return "NUMERIC";
    case kUuid: return "UUID";
    case kJsonb: return "JSONB";
    default: return fmt::format("OID({})", oid);
  }
}

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

SqlError connection_error(PGconn* c) {
  std::string msg = trimmed(PQerrorMessage(c));
  if (msg.empty()) msg = "connection failed";
  if (msg.find("SSL") != std::string::npos || msg.find("TLS") != std::string::npos ||
      msg.find("certificate") != std::string::npos)
    return SqlError::tls(std::move(msg));
  return SqlError::io(std::move(msg));
}

std::optional<std::string> field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::int64_t> int_field(const PGresult* r, int code) {
  auto v = field(r, code);
  if (!v) return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc()) return std::nullopt;
  return n;
}

SqlError result_error(const PGresult* r) {
  DatabaseErrorInfo e;
  e.backend = Backend::Postgres;
  e.severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED).value_or("ERROR");
  e.code = field(r, PG_DIAG_SQLSTATE).value_or("");
  e.message = field(r, PG_DIAG_MESSAGE_PRIMARY).value_or(trimmed(PQresultErrorMessage(r)));
  e.detail = field(r, PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(r, PG_DIAG_MESSAGE_HINT);
  e.position = int_field(r, PG_DIAG_STATEMENT_POSITION);
  e.internal_position = int_field(r, PG_DIAG_INTERNAL_POSITION);
  e.internal_query = field(r, PG_DIAG_INTERNAL_QUERY);
  e.where = field(r, PG_DIAG_CONTEXT);
  e.schema = field(r, PG_DIAG_SCHEMA_NAME);
  e.table = field(r, PG_DIAG_TABLE_NAME);
  e.column = field(r, PG_DIAG_COLUMN_NAME);
  e.data_type = field(r, PG_DIAG_DATATYPE_NAME);
  e.constraint = field(r, PG_DIAG_CONSTRAINT_NAME);
  e.file = field(r, PG_DIAG_SOURCE_FILE);
  e.line = int_field(r, PG_DIAG_SOURCE_LINE);
  e.routine = field(r, PG_DIAG_SOURCE_FUNCTION);
  return SqlError::database(std::move(e));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the cell a column's text form stands for, built in place.
Result<void, SqlError> append_cell(std::vector<Cell>& cells, unsigned oid, const char* text, int len, int column) {
  std::string_view v(text, static_cast<std::size_t>(len));
  auto bad = [&](std::string_view what) {
    return unexpected(SqlError::column_decode(std::to_string(column),
                                              fmt::format("invalid {} value from the server", what)));
  };
  switch (oid) {
    case kBool: cells.emplace_back(std::in_place_type<bool>, v == "t"); return {};
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || p != v.data() + v.size()) return bad("integer");
      cells.emplace_back(std::in_place_type<std::int64_t>, n);
      return {};
    }
    case kFloat4:
    case kFloat8: {
      double d = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      if (ec != std::errc() || p != v.data() + v.size()) return bad("float");
      cells.emplace_back(std::in_place_type<double>, d);
      return {};
    }
    case kBytea: {
      if (v.size() < 2 || v[0] != '\\' || v[1] != 'x' || v.size() % 2) return bad("bytea");
      Bytes out;
      out.reserve((v.size() - 2) / 2);
      for (std::size_t i = 2; i < v.size(); i += 2) {
        int hi = hex_value(v[i]), lo = hex_value(v[i + 1]);
        if (hi < 0 || lo < 0) return bad("bytea");
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      cells.emplace_back(std::in_place_type<Bytes>, std::move(out));
      return {};
    }
    default: cells.emplace_back(std::in_place_type<std::string>, v); return {};
  }
}

int int_bits(unsigned oid) {
  switch (oid) {
    case kInt2: return 16;
    case kInt4: return 32;
    case kInt8: return 64;
    case kOid: return 64;
    default: return 0;
  }
}

std::uint64_t command_rows(PGresult* r) {
  const char* tuples = PQcmdTuples(r);
  std::uint64_t n = 0;
  if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), n);
  return n;
}

bool is_select(PGresult* r) {
  const char* status = PQcmdStatus(r);
  return status && std::strncmp(status, "SELECT", 6) == 0;
}

unsigned null_type(NullKind kind) {
  switch (kind) {
    case NullKind::Bool: return kBool;
    case NullKind::SmallInt: return kInt2;
    case NullKind::Int: return kInt4;
    case NullKind::BigInt: return kInt8;
    case NullKind::Real: return kFloat4;
    case NullKind::Double: return kFloat8;
    case NullKind::Text: return kText;
    case NullKind::Bytes: return kBytea;
  }
  return 0;
}

async::Task<Result<bool, SqlError>> wait_socket(int fd, bool write, Clock::duration recheck,
                                               std::optional<Clock::time_point> deadline);
async::Task<Result<bool, SqlError>> wait_socket_on_strand(int fd, bool write, Clock::duration recheck,
                                                         std::optional<Clock::time_point> deadline);

// Whether the socket is ready, asleep in the kernel for at most `wait` (zero: a look only).
bool poll_ready(int fd, bool write, Clock::duration wait = Clock::duration::zero()) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec limit{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  return ::ppoll(&p, 1, &limit, nullptr) > 0;
}

// Waits until the socket is ready. The reactor's readiness report is backed by a
// periodic direct check, which catches a readiness edge that arrived just before the
// wait was registered. Past the deadline the wait fails as a pool time-out.
async::Task<Result<void, SqlError>> wait_ready(int fd, bool write,
                                              std::optional<Clock::time_point> deadline) {
  Clock::duration recheck = kFirstRecheck;
  for (;;) {
    auto w = co_await wait_socket(fd, write, recheck, deadline);
    if (!w) co_return unexpected(w.error());
    if (*w || poll_ready(fd, write)) co_return Result<void, SqlError>{};
    recheck = std::min<Clock::duration>(recheck * 2, kMaxRecheck);
  }
}

// One wait: true when the reactor reported readiness, false when the period passed.
// The socket wait and the timer race each other; their completions (and the
// cancellation of the loser) must not run on two threads at once, so the race runs as
// its own coroutine on a strand.
async::Task<Result<bool, SqlError>> wait_socket(int fd, bool write, Clock::duration recheck,
                                               std::optional<Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), wait_socket_on_strand(fd, write, recheck, deadline),
                                    asio::use_awaitable);
}

async::Task<Result<bool, SqlError>> wait_socket_on_strand(int fd, bool write, Clock::duration recheck,
                                                         std::optional<Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto now = Clock::now();
  if (deadline && now >= *deadline) co_return unexpected(SqlError::pool_timed_out());
  asio::posix::stream_descriptor sd(ex);
  boost::system::error_code ec;
  sd.assign(fd, ec);
  if (ec) co_return unexpected(SqlError::io(ec.message()));
  struct Release {
    asio::posix::stream_descriptor& sd;
    ~Release() { sd.release(); }
  } release{sd};
  asio::steady_timer timer(ex);
  auto until = now + recheck;
  if (deadline && *deadline < until) until = *deadline;
  timer.expires_at(until);
  auto token = asio::as_tuple(asio::use_awaitable);
  auto which = co_await (sd.async_wait(write ? asio::posix::stream_descriptor::wait_write
                                             : asio::posix::stream_descriptor::wait_read,
                                       token) ||
                         timer.async_wait(token));
  if (which.index() == 0) {
    auto [wait_ec] = std::get<0>(which);
    if (wait_ec && wait_ec != asio::error::operation_aborted)
      co_return unexpected(SqlError::io(wait_ec.message()));
    co_return !wait_ec;
  }
  co_return false;
}

// The connection socket as an io_context's reactor knows it, for the time of one wait. A
// registration kept between waits had the reactor report every answer that came in: its
// thread woke, and woke others, also for the answers the calling thread read itself, which
// are most of them. The registration is dropped before the reactor itself goes away
// (WatchService below), so a connection may outlive its runtime.
class SocketWatch;

struct WatchHub {
  std::mutex mu;
  bool closed = false;
  std::unordered_set<SocketWatch*> watches;
};

// One per io_context, created after the reactor it uses, so that the io_context shuts it
// down (dropping every registration) before it shuts the reactor down.
class WatchService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit WatchService(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<WatchHub> hub = std::make_shared<WatchHub>();

 private:
  void shutdown() override;
};

class SocketWatch {
 public:
  using Socket = asio::generic::stream_protocol::socket;

  SocketWatch() = default;
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch() { detach(); }

  // The socket `fd` registered with the reactor of the execution context that `ex` runs
  // on, until `detach`. Used by one task at a time.
  Result<Socket*, SqlError> socket_for(const asio::any_io_executor& ex, int fd, int family) {
    asio::execution_context& context = asio::query(ex, asio::execution::context);
    detach();
    // The reactor watches a duplicate of libpq's descriptor, which only the watch closes:
    // libpq closes its own when it finds the connection lost, and the number may then be
    // handed to a new socket that a late removal from the reactor would take off it.
    core::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return unexpected(SqlError::io(std::error_code(errno, std::system_category()).message()));
    Socket socket(ex);
    boost::system::error_code ec;
    socket.assign(asio::generic::stream_protocol(family, 0), own.get(), ec);
    if (ec) return unexpected(SqlError::io(ec.message()));
    own.release();  // the socket owns it now
    std::shared_ptr<WatchHub> hub = asio::use_service<WatchService>(context).hub;
    std::scoped_lock lock(hub->mu, mu_);
    if (hub->closed) {
      socket.close(ec);
      return unexpected(SqlError::io("the runtime is shut down"));
    }
    socket_.emplace(std::move(socket));
    hub_ = hub;
    hub->watches.insert(this);
    return &*socket_;
  }

  // Takes the socket off the reactor and closes the duplicate.
  void detach() {
    std::shared_ptr<WatchHub> hub;
    {
      std::lock_guard lock(mu_);
      hub = hub_;
    }
    if (!hub) return;
    std::scoped_lock lock(hub->mu, mu_);
    if (hub_ != hub) return;  // the io_context dropped it meanwhile
    hub->watches.erase(this);
    drop_locked();
  }

 private:
  friend class WatchService;

  void drop_locked() {
    if (socket_) {
      boost::system::error_code ignored;
      socket_->close(ignored);
      socket_.reset();
    }
    hub_.reset();
  }

  std::mutex mu_;
  std::shared_ptr<WatchHub> hub_;
  std::optional<Socket> socket_;
};

void WatchService::shutdown() {
  std::lock_guard lock(hub->mu);
  hub->closed = true;
  for (SocketWatch* watch : hub->watches) {
    std::lock_guard watch_lock(watch->mu_);
    watch->drop_locked();
  }
  hub->watches.clear();
}

class PgConnection final : public RawConnection {
 public:
  explicit PgConnection(PGconn* c) : c_(c) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(PQsocket(c_), reinterpret_cast<sockaddr*>(&address), &length) == 0) family_ = address.ss_family;
  }
  ~PgConnection() override {
    watch_.detach();
    PQfinish(c_);
  }

  Backend backend() const override { return Backend::Postgres; }

  // Not a coroutine of its own: it picks the one that runs the statement. Each is a frame
  // small enough for the runtime's threads to keep for the next statement (larger ones go
  // back to the heap every time).
  async::Task<Result<QueryResult, SqlError>> run(std::string sql, std::vector<Value> params) override {
    if (!orphans_.empty() && PQtransactionStatus(c_) == PQTRANS_IDLE)
      return drop_orphans_then_run(std::move(sql), std::move(params));
    if (params.empty()) return run_script(std::move(sql));
    return run_with_arguments(std::move(sql), std::move(params));
  }

 private:
  async::Task<Result<QueryResult, SqlError>> drop_orphans_then_run(std::string sql, std::vector<Value> params) {
    auto dropped = co_await drop_orphans();
    if (!dropped) co_return unexpected(std::move(dropped.error()));
    co_return co_await run(std::move(sql), std::move(params));
  }

  async::Task<Result<QueryResult, SqlError>> run_script(std::string sql) {
    // A script may change a table's columns or drop prepared statements: none is sound
    // after it until it has run again.
    ++stretch_;
    in_operation = true;
    auto simple = finish(PQsendQuery(c_, sql.c_str()));
    co_return co_await std::move(simple);
  }

  async::Task<Result<QueryResult, SqlError>> run_with_arguments(std::string sql, std::vector<Value> params) {
    const int n = static_cast<int>(params.size());
    args_.encode(params);
    const std::vector<unsigned>& types = args_.types;
    const std::vector<const char*>& values = args_.values;
    const std::vector<int>& lengths = args_.lengths;
    const std::vector<int>& formats = args_.formats;

    const bool in_block = PQtransactionStatus(c_) != PQTRANS_IDLE;
    if (!in_block) ++stretch_;
    auto cached = statement_for(sql, types);
    if (cached != nullptr && by_name(*cached, in_block) && (!cached->name.empty() || named_ < kMaxPrepared)) {
      Statement& statement = *cached;
      if (statement.name.empty()) {
        std::string name = fmt::format("verided_s{}", next_statement_++);
        in_operation = true;
        auto prepare = finish(PQsendPrepare(c_, name.c_str(), sql.c_str(), n, types.data()));
        auto prepared = co_await std::move(prepare);
        if (!prepared) co_return unexpected(std::move(prepared.error()));
        statement.name = std::move(name);
        ++named_;
      }
      in_operation = true;
      auto execute = finish(PQsendQueryPrepared(c_, statement.name.c_str(), n, values.data(), lengths.data(),
                                                formats.data(), 0),
                            &statement.columns, &statement.answer_time);
      auto executed = co_await std::move(execute);
      if (executed) statement.sound = stretch_;
      // A statement the server no longer holds, or whose result columns changed with the
      // schema, is dropped and sent once more unprepared (it did not run). Inside a
      // transaction block it is not used unless sound, so the failure there is the
      // statement's own.
      if (executed || broken || in_block || !stale_statement(executed.error())) co_return executed;
      orphan(statement);
    }
    in_operation = true;
    auto direct = finish(PQsendQueryParams(c_, sql.c_str(), n, types.data(), values.data(), lengths.data(),
                                           formats.data(), 0),
                         nullptr, cached != nullptr ? &cached->answer_time : nullptr);
    co_return co_await std::move(direct);
  }

 public:
  // An idle connection has nothing to read unless the server sent something on its own: a
  // notice, a notification, or the error and end of stream of a connection it closed.
  bool quiet() override {
    if (broken || PQstatus(c_) != CONNECTION_OK) return false;
    pollfd p{PQsocket(c_), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  async::Task<Result<void, SqlError>> ping() override {
    auto r = co_await run(std::string(), {});
    if (!r) co_return unexpected(r.error());
    co_return Result<void, SqlError>{};
  }

  bool in_transaction() const override { return PQtransactionStatus(c_) != PQTRANS_IDLE; }

  bool rollback_blocking() override {
    if (PQstatus(c_) != CONNECTION_OK) return false;
    PQsetnonblocking(c_, 0);
    PGresult* r = PQexec(c_, "ROLLBACK");
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQsetnonblocking(c_, 1);
    return ok && PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE;
  }

 private:
  // Statements prepared at most per connection; later new ones are sent unprepared. Those
  // followed per connection, prepared or not.
  static constexpr std::size_t kMaxPrepared = 256;
  static constexpr std::size_t kMaxStatements = 4 * kMaxPrepared;
  // Inside a transaction block, a statement that is not sound is sent unprepared this many
  // times before it is prepared anew: preparing costs a round trip, and dropping the old
  // preparation another one after the transaction.
  static constexpr std::uint32_t kUsesBeforePreparing = 3;

  // A statement's preparation on this connection. Outside a transaction block a prepared
  // statement that went stale (dropped by the session, or its result columns changed with a
  // table) fails without effect and is sent again unprepared; inside one the failure would
  // end the whole transaction. So inside a block a preparation is used only while sound:
  // prepared or run in the current stretch, a stretch being one transaction block up to the
  // next script (which may change a table or drop preparations). Within a stretch the
  // tables the statement uses stay locked by the transaction, so no other session changes
  // them.
  struct Statement {
    std::string name;             // empty: not prepared
    std::uint64_t sound = 0;      // the stretch in which it last prepared or ran
    std::uint64_t tried = 0;      // the stretch of `uses`
    std::uint32_t uses = 0;       // unprepared runs in stretch `tried`
    std::shared_ptr<const Columns> columns;  // of its last result, shared while they stay
    // How soon its answers begin: a statement's own, as one connection mostly runs quick
    // reads beside writes that wait for the log to reach the disk.
    AnswerWatch answer_time{kFirstPartReach};
  };

  // The arguments of the statement being sent, each in binary form with its type, so that
  // text is never re-parsed and embedded zero bytes cannot cut a value short. Kept by the
  // connection, which sends one statement at a time, so that its buffers are reused; text
  // and bytes are sent from the statement's own arguments, which outlive the send.
  struct EncodedArguments {
    std::vector<unsigned> types;  // 0 (the server infers it) for a NULL of no kind
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<std::array<char, 8>> fixed;  // the big-endian bytes of numbers and booleans

    void encode(const std::vector<Value>& params) {
      const std::size_t n = params.size();
      types.assign(n, 0);
      values.assign(n, nullptr);
      lengths.assign(n, 0);
      formats.assign(n, 1);
      fixed.resize(n);
      for (std::size_t i = 0; i < n; ++i) std::visit([&](const auto& x) { encode_one(i, x); }, params[i]);
    }

   private:
    template <class T>
    void put_fixed(std::size_t i, unsigned type, T v) {
      auto u = std::bit_cast<std::make_unsigned_t<T>>(v);
      for (std::size_t k = 0; k < sizeof(T); ++k)
        fixed[i][k] = static_cast<char>((u >> ((sizeof(T) - 1 - k) * 8)) & 0xff);
      types[i] = type;
      values[i] = fixed[i].data();
      lengths[i] = static_cast<int>(sizeof(T));
    }
    void put_span(std::size_t i, unsigned type, const void* data, std::size_t size) {
      types[i] = type;
      // A non-null pointer even for an empty value: a null one sends NULL.
      values[i] = size == 0 ? "" : static_cast<const char*>(data);
      lengths[i] = static_cast<int>(size);
    }

    void encode_one(std::size_t, const Null&) {}
    void encode_one(std::size_t i, const TypedNull& x) { types[i] = null_type(x.kind); }
    void encode_one(std::size_t i, bool x) { put_fixed(i, kBool, static_cast<std::uint8_t>(x ? 1 : 0)); }
    void encode_one(std::size_t i, std::int16_t x) { put_fixed(i, kInt2, x); }
    void encode_one(std::size_t i, std::int32_t x) { put_fixed(i, kInt4, x); }
    void encode_one(std::size_t i, std::int64_t x) { put_fixed(i, kInt8, x); }
    void encode_one(std::size_t i, float x) { put_fixed(i, kFloat4, std::bit_cast<std::int32_t>(x)); }
    void encode_one(std::size_t i, double x) { put_fixed(i, kFloat8, std::bit_cast<std::int64_t>(x)); }
    void encode_one(std::size_t i, const std::string& x) { put_span(i, kText, x.data(), x.size()); }
    void encode_one(std::size_t i, const Bytes& x) { put_span(i, kBytea, x.data(), x.size()); }
  };

  // The entry of the statement for this text and these argument types (a statement is prepared
  // for the types it was first given), a new one while there is room; null past that. A
  // connection mostly runs one text again and again, so the one used last is compared
  // first, which costs less than hashing the text.
  Statement* statement_for(const std::string& sql, const std::vector<unsigned>& types) {
    key_.clear();
    key_.append(sql);
    key_.push_back('\0');
    key_.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(unsigned));
    if (last_statement_ != nullptr && last_statement_->first == key_) return &last_statement_->second;
    auto cached = prepared_.find(key_);
    if (cached == prepared_.end()) {
      if (prepared_.size() >= kMaxStatements) return nullptr;
      cached = prepared_.emplace(key_, Statement{}).first;
    }
    last_statement_ = &*cached;
    return &cached->second;
  }

  // Whether to run the statement by its name, preparing it first when it has none.
  bool by_name(Statement& statement, bool in_block) {
    if (!in_block) return true;
    if (!statement.name.empty() && statement.sound == stretch_) return true;
    if (statement.tried != stretch_) {
      statement.tried = stretch_;
      statement.uses = 0;
    }
    if (++statement.uses <= kUsesBeforePreparing) return false;
    // A preparation that may have gone stale is replaced, never run, and dropped once no
    // transaction block is open.
    if (!statement.name.empty()) orphan(statement);
    return true;
  }

  void orphan(Statement& statement) {
    orphans_.push_back(std::exchange(statement.name, std::string()));
    --named_;
  }

  // Drops the preparations replaced inside a transaction block; outside one a failure (the
  // session dropped them already) has no effect.
  async::Task<Result<void, SqlError>> drop_orphans() {
    while (!orphans_.empty()) {
      std::string statement = fmt::format("DEALLOCATE {}", orphans_.back());
      orphans_.pop_back();
      in_operation = true;
      auto drop = finish(PQsendQuery(c_, statement.c_str()));
      auto dropped = co_await std::move(drop);
      if (!dropped && broken) co_return unexpected(std::move(dropped.error()));
    }
    co_return Result<void, SqlError>{};
  }

  // "prepared statement ... does not exist" (DEALLOCATE or DISCARD ran on the session), or
  // "cached plan must not change result type" (a table the statement reads changed).
  static bool stale_statement(const SqlError& error) {
    const DatabaseErrorInfo* info = error.database_info();
    if (info == nullptr) return false;
    return info->code == "26000" ||
           (info->code == "0A000" && info->message.find("cached plan must not change result type") != std::string::npos);
  }

  // Sends nothing itself: `sent` is the result of the libpq send call just made. Flushes the
  // request and collects every result of it. `first_part` times the start of the answer
  // (the statement's own watch; the connection's when there is none).
  async::Task<Result<QueryResult, SqlError>> finish(int sent, std::shared_ptr<const Columns>* kept_columns = nullptr,
                                                    AnswerWatch* first_part = nullptr) {
    AnswerWatch& answer_time = first_part != nullptr ? *first_part : answer_time_;
    if (!sent) co_return fail();
    for (;;) {
      int f = PQflush(c_);
      if (f == 0) break;
      if (f < 0) co_return fail();
      auto wait = wait_connection(true);
      auto w = co_await std::move(wait);
      if (!w) co_return fail(w.error());
    }

    QueryResult out;
    std::optional<SqlError> error;
    const auto sent_at = Clock::now();
    std::optional<Clock::time_point> last_part;  // when the latest part of the answer came in
    for (;;) {
      while (PQisBusy(c_)) {
        AnswerWatch& watch = last_part ? part_gap_ : answer_time;
        const bool seen = input_arrives_within(watch.window(), last_part.has_value());
        if (!seen) {
          auto wait = wait_connection(false);
          auto w = co_await std::move(wait);
          if (!w) co_return fail(w.error());
        }
        if (!PQconsumeInput(c_)) co_return fail();
        last_part = note_part(watch, last_part.value_or(sent_at), seen);
      }
      PGresult* r = PQgetResult(c_);
      if (!r) break;
      std::unique_ptr<PGresult, void (*)(PGresult*)> guard(r, PQclear);
      if (!last_part) last_part = note_part(answer_time, sent_at, true);
      switch (PQresultStatus(r)) {
        case PGRES_TUPLES_OK:
        case PGRES_SINGLE_TUPLE: {
          if (error) break;
          auto decoded = decode_rows(r, out, kept_columns);
          if (!decoded) error = decoded.error();
          // An INSERT, UPDATE or DELETE with RETURNING still reports the rows it changed.
          if (!is_select(r)) out.rows_affected += command_rows(r);
          break;
        }
        case PGRES_COMMAND_OK: out.rows_affected += command_rows(r); break;
        case PGRES_EMPTY_QUERY: break;
        case PGRES_COPY_IN:
          PQputCopyEnd(c_, "COPY is not supported by this driver");
          if (!error) error = SqlError::protocol("COPY is not supported by this driver");
          break;
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
          broken = true;
          if (!error) error = SqlError::protocol("COPY is not supported by this driver");
          break;
        case PGRES_FATAL_ERROR:
          if (!error) error = result_error(r);
          break;
        default:
          if (!error) error = SqlError::protocol(trimmed(PQresultErrorMessage(r)));
          break;
      }
      if (broken) break;
    }
    in_operation = false;
    if (PQstatus(c_) == CONNECTION_BAD) broken = true;
    if (error) co_return unexpected(std::move(*error));
    co_return out;
  }

  // A short statement over a near link is answered within tens of microseconds, and the
  // parts of a long answer follow each other as closely. Waiting that long for the socket on
  // this thread is cheaper than handing the wait to the reactor, whose report resumes the
  // task only after waking a worker (the one in the reactor, then another to run the
  // task): a thread wake-up costs about as much as the answer itself.
  //
  // The next part of an answer already coming is watched for: it follows within
  // microseconds, sooner than a sleeping thread wakes. For the first part, which waits for the
  // server to do the work, the thread sleeps in the kernel at once, for a fixed length (the
  // window only tells whether to wait here at all and how long a sleep it may be; see
  // `first_part_within`), and the kernel wakes it as soon as input lands.
  // Watching instead takes the processor from the server process: the scheduler often runs
  // a process this thread wakes on this thread's processor, where it waits until this
  // thread sleeps (on a virtual machine, where waking another idle processor takes tens of
  // microseconds, a watch of 20 us cost a third of the rate of short statements in a
  // transaction). Sleeping costs no processor, and handing the wait to the reactor after a
  // short sleep costs a wake-up and often that placement too, so the first sleep is not cut
  // short for a quick connection.
  bool input_arrives_within(Clock::duration window, bool answer_under_way) const {
    if (window == Clock::duration::zero()) return false;
    const int fd = PQsocket(c_);
    if (!answer_under_way) return first_part_within(fd, window);
    const auto until = Clock::now() + window;
    do {
      if (poll_ready(fd, false)) return true;
      for (int i = 0; i < 16; ++i) async::cpu_pause();
    } while (Clock::now() < until);
    return false;
  }

  // The window is about twice as long as the statement's answers lately took to begin.
  static bool first_part_within(int fd, Clock::duration window) {
    if (window <= 2 * AnswerWatch::kMaxWatch) return poll_ready(fd, false, kQuickFirstPartSleep);
    const LongAnswerSleep sleep;
    return sleep && poll_ready(fd, false, kFirstPartSleep);
  }

  // Notes the arrival of a part of the answer, whose wait began at `since` (the first
  // one's when the statement was sent, a later one's with the part before).
  static Clock::time_point note_part(AnswerWatch& watch, Clock::time_point since, bool seen) {
    const auto now = Clock::now();
    watch.observe(now - since, seen);
    return now;
  }

  // Waits on the socket registered with the reactor for this wait: for input, until the
  // server has sent something (or closed the connection), nothing being consumed (libpq
  // reads what arrived); for output, until the socket takes more of a request libpq could
  // not send at once.
  async::Task<Result<void, SqlError>> wait_connection(bool write) {
    if (family_ == AF_UNSPEC) {
      auto wait = wait_ready(PQsocket(c_), write, std::nullopt);
      co_return co_await std::move(wait);
    }
    auto ex = co_await asio::this_coro::executor;
    auto socket = watch_.socket_for(ex, PQsocket(c_), family_);
    if (!socket) co_return unexpected(socket.error());
    struct Unwatch {
      SocketWatch& watch;
      ~Unwatch() { watch.detach(); }
    } unwatch{watch_};
    if (write) {
      // Registering the wait re-arms the descriptor, which reports a socket that is already
      // writable: no readiness edge is missed.
      auto writable = (*socket)->async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable));
      auto [ec] = co_await std::move(writable);
      if (ec && ec != asio::error::operation_aborted) co_return unexpected(SqlError::io(ec.message()));
      co_return Result<void, SqlError>{};
    }
    // A one-byte receive with MSG_PEEK: the reactor tries it at once and again on every
    // readiness edge, so data that arrived at any moment is seen. Data, the end of the
    // stream or a socket error: in each case libpq reads or reports it.
    char byte;
    auto peek = (*socket)->async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek,
                                         asio::as_tuple(asio::use_awaitable));
    auto [received, n] = co_await std::move(peek);
    (void)received;
    (void)n;
    co_return Result<void, SqlError>{};
  }

  Result<QueryResult, SqlError> fail(std::optional<SqlError> cause = std::nullopt) {
    in_operation = false;
    broken = true;
    return unexpected(cause ? std::move(*cause) : connection_error(c_));
  }

  // The rows of a result. `kept` holds the columns of the statement's last result: they
  // are used again while the result's columns are the same.
  Result<void, SqlError> decode_rows(PGresult* r, QueryResult& out, std::shared_ptr<const Columns>* kept) {
    const int ncols = PQnfields(r);
    std::shared_ptr<const Columns> columns =
        kept != nullptr && *kept && same_columns(**kept, r, ncols) ? *kept : columns_of(r, ncols);
    if (kept != nullptr) *kept = columns;
    const int nrows = PQntuples(r);
    RowSetBuilder rows;
    rows.start(columns, static_cast<std::size_t>(nrows));
    std::vector<Cell>& cells = rows.cells();
    for (int i = 0; i < nrows; ++i) {
      for (int c = 0; c < ncols; ++c) {
        // A NULL has length 0: only an empty value needs asking whether it is one.
        const int length = PQgetlength(r, i, c);
        if (length == 0 && PQgetisnull(r, i, c)) {
          cells.emplace_back(std::in_place_type<Null>);
          continue;
        }
        auto added = append_cell(cells, (*columns)[c].type_oid, PQgetvalue(r, i, c), length, c);
        if (!added) return added;
      }
      rows.end_row();
    }
    rows.finish(out.rows);
    return {};
  }

  static std::shared_ptr<const Columns> columns_of(const PGresult* r, int ncols) {
    auto columns = std::make_shared<Columns>();
    columns->reserve(static_cast<std::size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      const unsigned oid = PQftype(r, c);
      Column col;
      col.name = PQfname(r, c);
      col.type_name = pg_type_name(oid);
      col.int_bits = int_bits(oid);
      col.type_oid = oid;
      columns->push_back(std::move(col));
    }
    return columns;
  }

  static bool same_columns(const Columns& columns, const PGresult* r, int ncols) {
    if (columns.size() != static_cast<std::size_t>(ncols)) return false;
    for (int c = 0; c < ncols; ++c)
      if (columns[c].type_oid != PQftype(r, c) || columns[c].name != PQfname(r, c)) return false;
    return true;
  }

  PGconn* c_;
  int family_ = AF_UNSPEC;  // of the connection's socket
  SocketWatch watch_;
  // From sending a statement to the first part of its answer, and between two parts of
  // one answer.
  AnswerWatch answer_time_{kFirstPartReach};
  AnswerWatch part_gap_;
  // Statement text and argument types -> its preparation on this connection.
  // Entries are never removed, so `last_statement_` stays valid.
  std::unordered_map<std::string, Statement> prepared_;
  std::pair<const std::string, Statement>* last_statement_ = nullptr;
  std::string key_;  // scratch for the look-up key
  EncodedArguments args_;
  std::vector<std::string> orphans_;  // preparations replaced, to drop
  std::size_t named_ = 0;             // entries of prepared_ with a name
  std::uint64_t stretch_ = 1;
  std::uint64_t next_statement_ = 0;
};

}  // namespace

async::Task<Result<RawPtr, SqlError>> connect_postgres(PgConnectOptions o, Deadline deadline) {
  std::vector<std::pair<std::string, std::string>> kv;
  if (!o.host.empty()) kv.emplace_back("host", o.host);
  kv.emplace_back("port", std::to_string(o.port));
  if (!o.username.empty()) kv.emplace_back("user", o.username);
  if (o.password) kv.emplace_back("password", *o.password);
  if (o.database) kv.emplace_back("dbname", *o.database);
  for (auto& p : o.parameters) kv.push_back(p);
  kv.emplace_back("client_encoding", "UTF8");
  std::vector<const char*> keys, values;
  for (auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* raw = PQconnectStartParams(keys.data(), values.data(), 0);
  // The password copies are no longer needed once libpq has its own.
  for (auto& [k, v] : kv)
    if (k == "password") core::secure_wipe(v);
  if (!raw) co_return unexpected(SqlError::io("out of memory"));
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(raw, PQfinish);
  if (PQstatus(raw) == CONNECTION_BAD) co_return unexpected(connection_error(raw));

  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) co_return unexpected(connection_error(raw));
    auto w = co_await wait_ready(PQsocket(raw), st == PGRES_POLLING_WRITING, deadline);
    if (!w) co_return unexpected(w.error());
    st = PQconnectPoll(raw);
  }
  if (PQsetnonblocking(raw, 1) != 0) co_return unexpected(connection_error(raw));
  // Server notices (such as "drop cascades to ...") are not errors; keep them off stderr.
  PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
  co_return RawPtr(new PgConnection(c.release()));
}

}  // namespace verided::sql::detail
