// The in-process Redis emulation behind the Redis node family: a keyspace of values,
// channels that queue published messages until a SUBSCRIBE fetches them, and append-only
// streams with consumer groups. No socket, no persistence, no expiry.
//
// One `InMemoryRedis` is made per registration of the family and shared by every node its
// factories create. Thread-safe: each part (keyspace, channels, streams, groups) lives in
// its own sharded map and the id sequence behind its own mutex; a command holds the locks
// it needs only while it runs and never across a suspension.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "nodes/backends.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::redis {

// One stream entry: its id ("{n}-0") and its fields.
struct StreamEntry {
  std::string id;
  core::ValueMap fields;

  // {"fields": Object (a copy), "id": String}.
  core::Value to_value() const;
};

core::Array entries_to_values(std::span<const StreamEntry* const> entries);

// A command argument as the text a name is kept under: Bool "true"/"false", Integer in
// decimal, Float in its shortest positional form (2.0 gives "2"; "NaN", "inf", "-inf"),
// String as is. Any other kind is refused with InvalidInput named `label`.
Result<std::string, workflow::NodeError> value_to_command_text(const core::Value& value, std::string_view label);

// The number stream comparisons use: the text before the first '-', read as an unsigned
// 64-bit decimal with at most one leading '+'; anything else (empty, a lone sign, another
// character, overflow) reads as 0.
std::uint64_t stream_id_seq(std::string_view id);

// The first `count` entries whose number is above `after`, as entry values in stream order.
core::Array stream_read_after(std::span<const StreamEntry> entries, std::uint64_t after, std::uint64_t count);
// Every entry whose number lies in [low, high], as entry values in stream order.
core::Array stream_range(std::span<const StreamEntry> entries, std::uint64_t low, std::uint64_t high);
// The first `count` entries whose number is above `after`, in stream order.
std::vector<const StreamEntry*> stream_group_select(std::span<const StreamEntry> entries, std::uint64_t after,
                                                    std::uint64_t count);

// The one operation the Redis nodes use: a command name (any case) and its arguments.
class RedisBackend {
 public:
  virtual ~RedisBackend() = default;
  virtual async::Task<backends::Outcome> execute(std::string command, core::Array args) const = 0;
};

class InMemoryRedis final : public RedisBackend {
 public:
  async::Task<backends::Outcome> execute(std::string command, core::Array args) const override;

  // The command, run at once on the calling thread.
  backends::Outcome run(std::string_view command, std::span<const core::Value> args) const;

 private:
  using Args = std::span<const core::Value>;
  using Entries = std::vector<StreamEntry>;
  using Groups = std::unordered_map<std::string, std::uint64_t>;

  backends::Outcome set(Args args) const;
  backends::Outcome get(Args args) const;
  backends::Outcome del(Args args) const;
  backends::Outcome exists(Args args) const;
  backends::Outcome expire(Args args) const;
  backends::Outcome ttl(Args args) const;
  backends::Outcome keys(Args args) const;
  backends::Outcome mget(Args args) const;
  backends::Outcome mset(Args args) const;
  backends::Outcome publish(Args args) const;
  backends::Outcome subscribe(Args args) const;
  backends::Outcome xadd(Args args) const;
  backends::Outcome xlen(Args args) const;
  backends::Outcome xrange(Args args) const;
  backends::Outcome xread(Args args) const;
  backends::Outcome xgroup(Args args) const;
  backends::Outcome xreadgroup(Args args) const;

  mutable std::mutex sequence_mu_;
  mutable std::uint64_t sequence_ = 0;
  mutable core::ShardedMap<core::Value> keyspace_;
  mutable core::ShardedMap<std::deque<core::Value>> channels_;
  mutable core::ShardedMap<Entries> streams_;
  mutable core::ShardedMap<Groups> groups_;
};

}  // namespace verided::nodes::redis
