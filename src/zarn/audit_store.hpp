// The stores of the tiered audit trail, one per posture tier: in memory, or a line file that
// holds one dense JSON row per line and has each row on stable storage before the append
// returns. Reading a file back tolerates only an unparseable last line (a crash during a
// write) and refuses any other unparseable line as corruption, so that a count or a history
// is never quietly short. AuditError is the failure of stores, router and chain walk.
//
// Stores are shared through shared_ptr; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "zarn/audit_event.hpp"

namespace verided::zarn {

struct AuditError {
  enum class Kind : std::uint8_t { Io, Json, NoStoreForTier, Verification };
  Kind kind = Kind::Io;
  std::string text;  // Io: the system's error; Json: the writer's or reader's; Verification: the finding
  PostureTier tier = PostureTier::Zone1Pseudo;  // NoStoreForTier

  static AuditError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
  static AuditError no_store(PostureTier tier) { return {Kind::NoStoreForTier, {}, tier}; }
  static AuditError verification(std::string text) { return {Kind::Verification, std::move(text), {}}; }

  // "audit I/O error: ...", "audit row JSON serialization failed: ...", "no store configured
  // for tier zone4_delegated", "audit chain verification error: ...".
  std::string message() const;
  friend bool operator==(const AuditError&, const AuditError&) = default;
};

class TieredAuditStore {
 public:
  virtual ~TieredAuditStore() = default;
  virtual PostureTier posture_tier() const = 0;
  virtual Result<void, AuditError> append(const TieredAuditEvent& event) = 0;
  virtual Result<std::uint64_t, AuditError> count() const = 0;
  // In append order.
  virtual Result<std::vector<TieredAuditEvent>, AuditError> read_all() const = 0;
};

class InMemoryTieredAuditStore final : public TieredAuditStore {
 public:
  explicit InMemoryTieredAuditStore(PostureTier tier) : tier_(tier) {}
  PostureTier posture_tier() const override { return tier_; }
  Result<void, AuditError> append(const TieredAuditEvent& event) override;
  Result<std::uint64_t, AuditError> count() const override;
  Result<std::vector<TieredAuditEvent>, AuditError> read_all() const override;

 private:
  PostureTier tier_;
  mutable std::mutex mutex_;
  std::vector<TieredAuditEvent> events_;
};

class FileAuditStore final : public TieredAuditStore {
 public:
  // Creates the file when missing (owner-only) so that a bad location fails here. Refuses
  // zone 4, whose rows must be signed, which a line file cannot do (NoStoreForTier).
  static Result<std::shared_ptr<FileAuditStore>, AuditError> open_for_tier(PostureTier tier, std::string path);

  PostureTier posture_tier() const override { return tier_; }
  const std::string& path() const { return path_; }
  Result<void, AuditError> append(const TieredAuditEvent& event) override;
  Result<std::uint64_t, AuditError> count() const override;
  Result<std::vector<TieredAuditEvent>, AuditError> read_all() const override;

 private:
  FileAuditStore(PostureTier tier, std::string path) : tier_(tier), path_(std::move(path)) {}
  PostureTier tier_;
  std::string path_;
  std::mutex append_mutex_;
};

}  // namespace verided::zarn
