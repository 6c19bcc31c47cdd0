// PostgresSagaStore: the saga store on the table `_verided_sagas`, over a pool of the SQL
// driver that reaches PostgreSQL or SQLite; the backend flag picks each statement's form.
// A step operation reads the row and writes the whole step list back inside one
// transaction that locks the row first (SELECT ... FOR UPDATE on PostgreSQL, BEGIN
// IMMEDIATE on SQLite), so concurrent step changes to one saga never overwrite each other.
//
// Thread-safe: shared by reference counting; every operation may run on any thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "infra/saga/saga_store.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class PostgresSagaStore final : public SagaStore {
 public:
  PostgresSagaStore(sql::Pool pool, bool is_postgres, SagaClock clock = system_saga_clock());

  // Detects the backend on one pooled connection; when none can be had, the backend that
  // the pool's URL names decides, so PostgreSQL never receives the SQLite forms.
  static async::Task<std::shared_ptr<PostgresSagaStore>> open(sql::Pool pool, SagaClock clock = system_saga_clock());

  bool is_postgres() const { return is_postgres_; }

  async::Task<Result<void, SagaStoreError>> create(SagaDefinition definition) override;
  async::Task<Result<std::optional<SagaState>, SagaStoreError>> get(std::string saga_id) override;
  async::Task<Result<void, SagaStoreError>> step_completed(std::string saga_id, std::uint64_t step_index) override;
  async::Task<Result<void, SagaStoreError>> step_failed(std::string saga_id, std::uint64_t step_index,
                                                 std::string error) override;
  async::Task<Result<std::vector<std::pair<std::uint64_t, SagaStepState>>, SagaStoreError>> steps_to_compensate(
      std::string saga_id) override;
  async::Task<Result<void, SagaStoreError>> step_compensated(std::string saga_id, std::uint64_t step_index) override;
  async::Task<Result<void, SagaStoreError>> mark_compensated(std::string saga_id) override;
  async::Task<Result<std::vector<SagaState>, SagaStoreError>> list_active() override;

 private:
  async::Task<Result<void, SagaStoreError>> change_step(std::string saga_id, std::uint64_t step_index, SagaStepChange change,
                                                 std::string error);
  const char* pick(const char* sqlite, const char* postgres) const { return is_postgres_ ? postgres : sqlite; }

  sql::Pool pool_;
  bool is_postgres_;
  SagaClock clock_;
};

// The statements that create `_verided_sagas` and its indexes; the same texts serve both
// backends. The shared schema set-up runs them.
const std::vector<std::string_view>& saga_schema_statements();

}  // namespace verided::infra
