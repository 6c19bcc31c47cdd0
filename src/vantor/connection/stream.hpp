// RowStream: a memory-bounded read of a caller's SELECT. It holds one connection of the
// main pool and hands the result out in batches of at most `batch_size` records. On
// PostgreSQL it reads through a server-side cursor inside a transaction (BEGIN, DECLARE
// ... CURSOR with the bound parameters, FETCH FORWARD n, CLOSE and COMMIT); on MySQL and
// SQLite it runs the statement as a sub-query per batch, paging by LIMIT and OFFSET, or,
// with a key column, seeking past the last key seen (the key must be unique and
// ascending: rows that share the last key of a batch and did not fit are skipped).
//
// A stream that comes to its end gives its connection back at once (closing its cursor
// and committing first); close is then a no-op. A stream dropped while its cursor is
// open warns, and its transaction is rolled back as the connection returns to the pool.
//
// A batch also comes as one table (next_table): the keys its records share and their values
// row after row, for a reader that builds rows of its own from them and has no use for a map
// per record.
//
// One caller at a time: each operation needs the stream to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "sql/connection.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection {

class RowStream {
 public:
  enum class Mode { Cursor, Chunk };

  inline static constexpr std::string_view kCursorName = "_vr_stream_cursor";
  inline static constexpr std::string_view kChunkAlias = "_vr_stream_chunk";
  inline static constexpr std::uint32_t kDefaultBatchSize = 1000;

  // Checks the reservoir (on the calling thread, when called), translates the statement and validates the key column before a
  // connection is taken; a batch size of 0 means 1000.
  static async::Task<Result<RowStream, VantorError>> open(RawTarget target, std::string sql,
                                                          std::vector<core::Value> params, std::uint32_t batch_size,
                                                          std::optional<std::string> key_column = std::nullopt);

  RowStream(RowStream&&) noexcept;
  RowStream& operator=(RowStream&&) = delete;
  ~RowStream();

  // The next batch in database order, or none once the stream has ended or was closed.
  // A failed batch leaves the stream as it was.
  async::Task<Result<std::optional<Records>, VantorError>> next_batch();
  // The same batch as a table (see RecordTable): its row i holds under keys[k] what record i
  // of next_batch holds under that key.
  async::Task<Result<std::optional<RecordTable>, VantorError>> next_table();
  // Gives the connection back (CLOSE and COMMIT in cursor mode); a second close sends
  // nothing. Reports a failed COMMIT, also one met when the stream came to its end.
  async::Task<Result<void, VantorError>> close();

  Mode mode() const { return mode_; }
  std::uint32_t batch_size() const { return batch_size_; }
  std::uint64_t rows_delivered() const { return delivered_; }
  bool exhausted() const { return exhausted_; }
  bool holds_connection() const { return connection_.has_value(); }

 private:
  RowStream(sql::Connection connection, Mode mode, Dialect dialect, std::string sql, std::vector<core::Value> params,
            std::uint32_t batch_size, std::optional<std::string> key_column);
  static async::Task<Result<RowStream, VantorError>> open_checked(Result<void, VantorError> allowed, RawTarget target,
                                                                 std::string sql, std::vector<core::Value> params,
                                                                 std::uint32_t batch_size,
                                                                 std::optional<std::string> key_column);
  sql::Query batch_query() const;
  // The rows of the next batch as the driver gives them; none once the stream has ended.
  async::Task<Result<std::optional<std::vector<sql::Row>>, VantorError>> fetch_rows();
  // Counts a decoded batch of `n` rows, whose last record holds `last_key` under the key
  // column, and at the end of data gives the connection back.
  async::Task<void> count_batch(std::size_t n, std::optional<core::Value> last_key);
  // The next batch in either form (Records or RecordTable), counted.
  template <class Batch>
  async::Task<Result<std::optional<Batch>, VantorError>> next_as();
  async::Task<Result<void, VantorError>> finish();

  std::optional<sql::Connection> connection_;
  Mode mode_;
  Dialect dialect_;
  std::string sql_;
  std::vector<core::Value> params_;
  std::uint32_t batch_size_;
  std::optional<std::string> key_column_;
  std::uint64_t delivered_ = 0;
  std::optional<core::Value> last_key_;
  bool exhausted_ = false;
  bool closed_ = false;
  std::optional<VantorError> pending_error_;
};

}  // namespace verided::vantor::connection
