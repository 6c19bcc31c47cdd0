// Shared pieces of the delegate tests: a ledger that refuses appends (or loses what it
// stored) on demand, a chain over it, and a blocking driver for the chain's tasks.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "delegate/audit/chain.hpp"
#include "vrix/ledger.hpp"

namespace verided::delegate::testing {

class SwitchableLedger final : public vrix::Ledger {
 public:
  std::atomic<bool> fail_appends{false};
  // The next this-many appends fail, then appends succeed again.
  std::atomic<int> fail_next{0};
  // Appends succeed but the entry is never found again.
  std::atomic<bool> lose_entries{false};
  std::atomic<int> appends_refused{0};
  vrix::InMemoryLedger inner;

  Result<core::Uuid, vrix::VrixError> append(vrix::LedgerContent content) override {
    if (fail_appends || fail_next.fetch_sub(1) > 0) {
      ++appends_refused;
      return unexpected(vrix::VrixError(vrix::errors::LedgerError{"disk quota reached"}));
    }
    fail_next = std::max(fail_next.load(), 0);
    auto id = inner.append(std::move(content));
    if (id && lose_entries) inner.stored_entries().with([](auto& entries) { entries.pop_back(); });
    return id;
  }
  Result<std::optional<vrix::LedgerEntry>, vrix::VrixError> get(const core::Uuid& entry_id) override {
    return inner.get(entry_id);
  }
  Result<std::vector<vrix::LedgerEntry>, vrix::VrixError> query_range(core::UtcNanos from, core::UtcNanos to) override {
    return inner.query_range(from, to);
  }
  Result<vrix::LedgerIntegrity, vrix::VrixError> verify_integrity() override { return inner.verify_integrity(); }
  Result<std::string, vrix::VrixError> export_json() override { return inner.export_json(); }

  std::size_t size() {
    return *inner.stored_entries().with([](auto& entries) { return entries.size(); });
  }
  std::vector<vrix::LedgerEntry> entries() {
    return *inner.stored_entries().with(
        [](auto& entries) { return std::vector<vrix::LedgerEntry>(entries.begin(), entries.end()); });
  }
};

struct SwitchableChain {
  std::shared_ptr<SwitchableLedger> ledger = std::make_shared<SwitchableLedger>();
  std::shared_ptr<const audit::AuditChainEngine> chain =
      std::make_shared<const audit::AuditChainEngine>(audit::DelegateChainId{"tessel-spec-1.0"}, ledger);
};

// The evidence object of an entry as dense JSON.
inline std::string evidence_text(const vrix::LedgerEntry& entry) {
  return std::get<vrix::LedgerEvidence>(entry.content).payload.dump();
}

inline std::shared_ptr<async::Runtime> test_runtime() {
  static std::shared_ptr<async::Runtime> rt =
      async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "delegate-test"}).value();
  return rt;
}

template <class T>
T run(async::Task<T> task) {
  return test_runtime()->block_on(std::move(task));
}

}  // namespace verided::delegate::testing
