// The SQL trust store: the tables trust_chain_blocks and trust_delegation_records with their
// indexes, over SQLite or PostgreSQL through the SQL layer's pool (never connections of its
// own). MySQL and MariaDB URLs are refused at connect: the schema's TEXT keys cannot be
// indexed there. Error texts never carry a URL's credentials. Copies share one pool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/store.hpp"

namespace verided::sql {
class Pool;
}

namespace verided::vrix::store {

class SqlxStore final : public TrustStore {
 public:
  // A pool of at most `max_connections`, then the four schema statements in order. The
  // error is a text safe to show.
  static async::Task<Result<SqlxStore, std::string>> connect(std::string database_url,
                                                             std::uint32_t max_connections = 1);

  async::Task<Result<std::uint64_t, VrixError>> block_count() override;
  const sql::Pool& pool() const { return *pool_; }

 private:
  explicit SqlxStore(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace verided::vrix::store
