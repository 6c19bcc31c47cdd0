// MySQL / MariaDB backend: MariaDB Connector/C prepared statements, whose blocking
// calls run on the driver's blocking threads.
#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "sql/placeholders.hpp"
#include "sql/internal/raw_connection.hpp"
#include "sql/internal/row_set_builder.hpp"

namespace verided::sql::detail {

namespace {

// Opens a MySQL session and runs statements on it by preparing, binding, executing and fetching.
// connect_mysql sets options, connects, checks TLS and applies session settings before a
// MySqlConnection takes over the handle. From then on `run` hands the text and arguments to
// run_sync, which prepares the statement afresh, points the client library at local buffers and
// copies what is fetched into cells of a RowSetBuilder. Failures pass through make_error, and
// those that lose the connection also set `broken`. The handle carries the session's state and
// last error, so its calls must follow one another, never overlap.
constexpr unsigned kBinaryCharset = 63;

// Half-open range: 2000 and 2999 are client errors, 3000 is not.
bool is_client_error(unsigned number) { return number >= 2000 && number < 3000; }

// Sorts an error by its number. 2026 must be tested first, since it also lies in the client range
// and would else become an I/O error. For example 2013 gives Io, while 1062 gives Database with
// its number and SQLSTATE kept. Null texts become empty strings.
SqlError make_error(unsigned number, const char* sqlstate, const char* message) {
  std::string text = message ? message : "";
  if (number == 2026) return SqlError::tls(std::move(text));
  if (is_client_error(number)) return SqlError::io(std::move(text));
  DatabaseErrorInfo info;
  info.backend = Backend::MySql;
  info.number = number;
  info.code = sqlstate ? sqlstate : "";
  info.message = std::move(text);
  return SqlError::database(std::move(info));
}

SqlError conn_error(MYSQL* m) { return make_error(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }
SqlError stmt_error(MYSQL_STMT* s) {
  return make_error(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// These numbers all lie in the client range too, so an error that marks the connection broken also
// reaches the caller as an Io error.
bool is_connection_lost(unsigned number) {
  return number == 2006 || number == 2013 || number == 2055;
}

// The protocol uses one type code for both the binary and the character form of a string or blob,
// so the character set decides between, say, VARBINARY and VARCHAR. A TINY column counts as
// BOOLEAN only when its display length is 1. Signedness is not part of the name: an unsigned INT
// is still "INT".
std::string mysql_type_name(const MYSQL_FIELD& f) {
  bool binary = f.charsetnr == kBinaryCharset;
  switch (f.type) {
    case MYSQL_TYPE_TINY: return f.length == 1 ? "BOOLEAN" : "TINYINT";
    case MYSQL_TYPE_SHORT: return "SMALLINT";
    case MYSQL_TYPE_INT24: return "MEDIUMINT";
    case MYSQL_TYPE_LONG: return "INT";
    case MYSQL_TYPE_LONGLONG: return "BIGINT";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_DATE: return "DATE";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR: return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING: return binary ? "BINARY" : "CHAR";
    default: return "UNKNOWN";
  }
}

// How a column is fetched and which cell it becomes; a type without a kind of its own is fetched
// as Text.
enum class CellKind { Int, Float, Text, Bytes };

// The landing place of one result column, overwritten by every fetched row. The library holds
// pointers to these fields once the result is bound, so a buffer must neither move nor resize
// `data` until the last fetch.
struct ColumnBuffer {
  CellKind kind = CellKind::Text;
  long long integer = 0;
  double real = 0;
  std::vector<char> data;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
  bool is_unsigned = false;
};

class MySqlConnection final : public RawConnection {
 public:
  explicit MySqlConnection(MYSQL* m) : m_(m) {}
  // The connection owns the handle, so nothing else may close it.
  ~MySqlConnection() override { mysql_close(m_); }

  Backend backend() const override { return Backend::MySql; }

  async::Task<Result<QueryResult, SqlError>> run(std::string sql, std::vector<Value> params) override {
    // Stays set when the coroutine is destroyed while it waits below, which is how an unfinished
    // operation is recognised later.
    in_operation = true;
    // The closure owns the text and the arguments, because the binds in run_sync point straight
    // into the argument strings and bytes until the statement has executed.
    auto task = async::blocking([this, sql = std::move(sql), params = std::move(params)] {
      return run_sync(sql, params);
    });
    auto r = co_await std::move(task);
    in_operation = false;
    co_return r;
  }

  async::Task<Result<void, SqlError>> ping() override {
    auto task = async::blocking([this]() -> Result<void, SqlError> {
      if (mysql_ping(m_) != 0) {
        // Any failed ping marks the connection broken, whatever its error number, unlike
        // fail_stmt.
        broken = true;
        return unexpected(conn_error(m_));
      }
      return {};
    });
    co_return co_await std::move(task);
  }

  // Read from the status flags the last reply left in the handle, so it costs no round trip.
  bool in_transaction() const override { return (m_->server_status & SERVER_STATUS_IN_TRANS) != 0; }
  // The server reports the session's NO_BACKSLASH_ESCAPES with every reply.
  text_spans::Lexicon lexicon() const override {
    // run_sync asks for this before each statement, so a change of sql_mode by one statement
    // governs how the next one is scanned.
    return text_spans::session_lexicon(Backend::MySql, (m_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0);
  }

  // 8 is the length of the text. ROLLBACK returns no rows, so nothing is left to fetch before the
  // next statement.
  bool rollback_blocking() override { return mysql_real_query(m_, "ROLLBACK", 8) == 0; }

 private:
  // Must run while the statement is still open, as number and text are read from it; the guard in
  // run_sync closes it only after the return value is built. Errors other than a lost connection
  // leave `broken` as it was.
  Result<QueryResult, SqlError> fail_stmt(MYSQL_STMT* s) {
    unsigned n = mysql_stmt_errno(s);
    if (is_connection_lost(n)) broken = true;
    return unexpected(stmt_error(s));
  }

  Result<QueryResult, SqlError> run_sync(const std::string& sql, const std::vector<Value>& params) {
    // `order` holds, for each `?` mark, the zero-based index of its argument: an entry of 1 stands
    // for $2 and takes params[1].
    PositionalStatement ps = to_positional(sql, lexicon());
    // Checked before anything is sent, since the indexes are used unchecked below. With two
    // arguments bound, an entry of 2 is refused as $3. SIZE_MAX marks $0 and fails this test for
    // any number of arguments. Arguments that no mark uses are ignored.
    for (std::size_t index : ps.order)
      if (index >= params.size())
        return unexpected(SqlError::protocol(
            index == SIZE_MAX
                ? std::string("the statement uses $0, which names no argument")
                : fmt::format("the statement uses ${} but only {} arguments were bound", index + 1,
                              params.size())));

    MYSQL_STMT* s = mysql_stmt_init(m_);
    if (!s) return unexpected(conn_error(m_));
    // Closes the statement on every way out, including an early return with rows still unread, so
    // that the connection can take the next statement.
    std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> guard(s, mysql_stmt_close);
    if (mysql_stmt_prepare(s, ps.sql.data(), ps.sql.size()) != 0) return fail_stmt(s);

    // Arguments, in the order of the `?` marks.
    std::vector<MYSQL_BIND> binds(ps.order.size());
    // One slot per mark in each vector, sized up front: the binds keep addresses of these
    // elements, so the vectors must not grow before the statement has executed.
    std::vector<long long> ints(ps.order.size());
    std::vector<double> reals(ps.order.size());
    // char rather than bool, because the elements of std::vector<bool> have no address to bind.
    std::vector<char> flags(ps.order.size());
    std::vector<unsigned long> lengths(ps.order.size());
    for (std::size_t k = 0; k < ps.order.size(); ++k) {
      MYSQL_BIND& b = binds[k];
      // Zeroing also clears is_unsigned, so integers are sent as signed.
      std::memset(&b, 0, sizeof b);
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, TypedNull>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, bool>) {
              flags[k] = x ? 1 : 0;
              b.buffer_type = MYSQL_TYPE_TINY;
              b.buffer = &flags[k];
            } else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
                                 std::is_same_v<T, std::int64_t>) {
              // All integer widths are widened to one 64-bit bind type, which keeps every value
              // exact.
              ints[k] = x;
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = &ints[k];
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
              reals[k] = x;
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = &reals[k];
            } else if constexpr (std::is_same_v<T, std::string>) {
              b.buffer_type = MYSQL_TYPE_STRING;
              // The bind structure serves input and output alike and so wants a mutable pointer;
              // for an argument the library only reads through it.
              b.buffer = const_cast<char*>(x.data());
              lengths[k] = x.size();
              b.buffer_length = x.size();
              b.length = &lengths[k];
            } else {
              // The client sends a null buffer as NULL, and an empty vector may have none.
              static std::uint8_t no_bytes = 0;
              b.buffer_type = MYSQL_TYPE_BLOB;
              b.buffer = x.empty() ? &no_bytes : const_cast<std::uint8_t*>(x.data());
              lengths[k] = x.size();
              b.buffer_length = x.size();
              b.length = &lengths[k];
            }
          },
          params[ps.order[k]]);
    }
    if (!binds.empty() && mysql_stmt_bind_param(s, binds.data()) != 0) return fail_stmt(s);
    if (mysql_stmt_execute(s) != 0) return fail_stmt(s);

    QueryResult out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(s);
    // No metadata means either a statement without a result set, such as an UPDATE, or a failure;
    // only the error number tells them apart.
    if (!meta) {
      if (mysql_stmt_errno(s) != 0) return fail_stmt(s);
      out.rows_affected = mysql_stmt_affected_rows(s);
      return out;
    }
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> meta_guard(meta, mysql_free_result);
    const unsigned ncols = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    auto columns = std::make_shared<Columns>();
    // Sized once for all columns, since the result binds point into its elements.
    std::vector<ColumnBuffer> bufs(ncols);
    std::vector<MYSQL_BIND> rbinds(ncols);
    for (unsigned c = 0; c < ncols; ++c) {
      const MYSQL_FIELD& f = fields[c];
      Column col;
      col.name = f.name ? f.name : "";
      col.type_name = mysql_type_name(f);
      ColumnBuffer& buf = bufs[c];
      buf.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
      // int_bits is the signed width that holds the column's whole range, so unsigned types move
      // up one size: an unsigned TINYINT reaches 255, which needs 16 bits. An unsigned MEDIUMINT
      // still fits 32. An unsigned BIGINT has no wider type and is dealt with when its cells are
      // read.
      switch (f.type) {
        case MYSQL_TYPE_TINY: col.int_bits = buf.is_unsigned ? 16 : 8; buf.kind = CellKind::Int; break;
        case MYSQL_TYPE_SHORT: col.int_bits = buf.is_unsigned ? 32 : 16; buf.kind = CellKind::Int; break;
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_YEAR: col.int_bits = 32; buf.kind = CellKind::Int; break;
        case MYSQL_TYPE_LONG: col.int_bits = buf.is_unsigned ? 64 : 32; buf.kind = CellKind::Int; break;
        case MYSQL_TYPE_LONGLONG: col.int_bits = 64; buf.kind = CellKind::Int; break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE: buf.kind = CellKind::Float; break;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_BIT:
        case MYSQL_TYPE_GEOMETRY:
          buf.kind = (f.charsetnr == kBinaryCharset && f.type != MYSQL_TYPE_JSON) ? CellKind::Bytes
                                                                                   : CellKind::Text;
          break;
        // DECIMAL, dates and times land here: the library converts them to text, so a DECIMAL
        // keeps its exact digits.
        default: buf.kind = CellKind::Text; break;
      }
      columns->push_back(std::move(col));
      MYSQL_BIND& b = rbinds[c];
      std::memset(&b, 0, sizeof b);
      b.is_null = &buf.is_null;
      b.error = &buf.error;
      b.length = &buf.length;
      if (buf.kind == CellKind::Int) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &buf.integer;
        b.is_unsigned = buf.is_unsigned;
      } else if (buf.kind == CellKind::Float) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &buf.real;
      } else {
        // A first guess at the size, made before the address is taken; longer values are fetched a
        // second time below.
        buf.data.resize(256);
        b.buffer_type = buf.kind == CellKind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = buf.data.data();
        b.buffer_length = buf.data.size();
      }
    }
    if (mysql_stmt_bind_result(s, rbinds.data()) != 0) return fail_stmt(s);
    RowSetBuilder rows;
    // No room is reserved: rows are read straight from the connection, so their number is not
    // known yet.
    rows.start(std::move(columns), 0);
    for (;;) {
      int rc = mysql_stmt_fetch(s);
      if (rc == MYSQL_NO_DATA) break;
      // Other non-zero codes, such as the one for truncated data, go on to the cells, where the
      // length shows which value was cut.
      if (rc == 1) return fail_stmt(s);
      std::vector<Cell>& cells = rows.cells();
      for (unsigned c = 0; c < ncols; ++c) {
        ColumnBuffer& buf = bufs[c];
        // Tested first, because a NULL leaves the value of an earlier row in the buffer.
        if (buf.is_null) {
          cells.emplace_back(Null{});
          continue;
        }
        switch (buf.kind) {
          case CellKind::Int:
            // The bits of a large unsigned value read as negative in `integer`, hence the cast.
            // 9223372036854775807 is still an integer cell; 9223372036854775808 becomes a text
            // cell with its decimal digits.
            if (buf.is_unsigned && static_cast<unsigned long long>(buf.integer) > INT64_MAX)
              cells.emplace_back(std::to_string(static_cast<unsigned long long>(buf.integer)));
            else
              cells.emplace_back(std::int64_t{buf.integer});
            break;
          case CellKind::Float: cells.emplace_back(buf.real); break;
          default: {
            std::vector<char> whole;
            const char* p = buf.data.data();
            if (buf.length > buf.data.size()) {
              // Longer than the buffer: fetch the column again into one of its size.
              whole.resize(buf.length);
              MYSQL_BIND b;
              std::memset(&b, 0, sizeof b);
              b.buffer_type = rbinds[c].buffer_type;
              b.buffer = whole.data();
              b.buffer_length = whole.size();
              unsigned long len = 0;
              b.length = &len;
              // Rereads column c of the current row from offset 0, so it must come before the next
              // fetch. A value of 300 bytes reports length 300 against a buffer of 256 and is read
              // whole here; buf.length keeps the 300 used for the cell.
              if (mysql_stmt_fetch_column(s, &b, c, 0) != 0) return fail_stmt(s);
              p = whole.data();
            }
            if (buf.kind == CellKind::Bytes)
              cells.emplace_back(Bytes(reinterpret_cast<const std::uint8_t*>(p),
                                       reinterpret_cast<const std::uint8_t*>(p) + buf.length));
            else
              cells.emplace_back(std::string(p, buf.length));
          }
        }
      }
      rows.end_row();
    }
    rows.finish(out.rows);
    // A statement that returns a result set reports no affected rows.
    out.rows_affected = 0;
    return out;
  }

  MYSQL* m_;
};

}  // namespace

async::Task<Result<RawPtr, SqlError>> connect_mysql(MySqlConnectOptions o, Deadline deadline) {
  auto task = async::blocking([o = std::move(o), deadline]() mutable -> Result<RawPtr, SqlError> {
    static std::once_flag init;
    // The library's global set-up is not thread-safe, and several connects may run at once on the
    // blocking threads.
    std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });
    MYSQL* m = mysql_init(nullptr);
    if (!m) return unexpected(SqlError::io("out of memory"));
    // The cast drops the fraction and the added second makes up for it: 2.4 s left gives 3. A
    // deadline already passed gives 1, and the upper limit is 3600.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    unsigned timeout = static_cast<unsigned>(std::clamp<long long>(left.count() + 1, 1, 3600));
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, o.charset.c_str());
    my_bool yes = 1, no = 0;
    switch (o.ssl_mode) {
      case MySqlSslMode::Disabled:
      case MySqlSslMode::Preferred: break;
      case MySqlSslMode::Required:
        // Required insists on encryption but accepts a certificate that cannot be verified;
        // setting both options keeps this independent of the library's defaults.
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
        break;
      case MySqlSslMode::VerifyCa:
      case MySqlSslMode::VerifyIdentity:
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        break;
    }
    if (o.ssl_ca) mysql_optionsv(m, MYSQL_OPT_SSL_CA, o.ssl_ca->c_str());
    if (o.ssl_cert) mysql_optionsv(m, MYSQL_OPT_SSL_CERT, o.ssl_cert->c_str());
    if (o.ssl_key) mysql_optionsv(m, MYSQL_OPT_SSL_KEY, o.ssl_key->c_str());
    const char* password = o.password ? o.password->c_str() : nullptr;
    // The final 0 sets no client flags, so an UPDATE later counts the rows it changed, not those
    // it matched.
    MYSQL* ok = mysql_real_connect(m, o.host.c_str(), o.username.c_str(), password,
                                   o.database ? o.database->c_str() : nullptr, o.port,
                                   o.socket ? o.socket->c_str() : nullptr, 0);
    // `password` points into this string, so it can be dropped only once the connect call has
    // returned.
    o.password.reset();
    if (!ok) {
      // The error is copied out first, since its text lives in the handle that is closed next.
      SqlError e = conn_error(m);
      mysql_close(m);
      return unexpected(std::move(e));
    }
    // The client library may fall back to plain text when the server offers no TLS;
    // a required TLS mode fails closed instead.
    if (o.ssl_mode != MySqlSslMode::Disabled && o.ssl_mode != MySqlSslMode::Preferred &&
        mysql_get_ssl_cipher(m) == nullptr) {
      mysql_close(m);
      return unexpected(SqlError::tls("the server does not support TLS, but TLS was required"));
    }
    // Session settings from the URL, sent as string literals escaped by the client library.
    auto literal = [m](const std::string& text) {
      // Room for the worst case, every byte escaped, plus the terminator; the returned length then
      // trims it. A three-byte text with one quote gets 7 bytes and uses 4. Escaping depends on
      // the connection's character set, so this must follow the connect.
      std::string out(text.size() * 2 + 1, '\0');
      out.resize(mysql_real_escape_string(m, out.data(), text.data(), text.size()));
      return "'" + out + "'";
    };
    std::string session = "SET time_zone = " + literal(o.time_zone);
    if (o.collation) session += ", collation_connection = " + literal(*o.collation);
    // A setting the server refuses fails the whole connect, so no session is handed out with
    // another time zone or collation than asked for.
    if (mysql_real_query(m, session.data(), session.size()) != 0) {
      SqlError e = conn_error(m);
      mysql_close(m);
      return unexpected(std::move(e));
    }
    // Ownership of the handle passes here; every earlier exit has to close it itself.
    return RawPtr(new MySqlConnection(m));
  });
  co_return co_await std::move(task);
}

}  // namespace verided::sql::detail
