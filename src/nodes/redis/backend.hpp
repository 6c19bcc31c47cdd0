// The in-process Redis emulation behind the Redis node family: a keyspace of values with
// expiry, channels that queue published messages until a SUBSCRIBE fetches them, and
// append-only streams with consumer groups. No socket and no persistence. Each command either
// does what Redis documents for it (EXPIRE expires, KEYS globs, XREAD's "$" means entries newer
// than the call) or is refused: an option, a form or an extra argument it does not take is an
// error, never ignored. A stream is a key of the one keyspace, as in Redis: EXISTS, DEL and
// KEYS see it, and a string command on it (or a stream command on a string) is WRONGTYPE.
//
// One `InMemoryRedis` is made per registration of the family and shared by every node its
// factories create. Thread-safe: each part (keyspace, channels, streams, groups) lives in
// its own sharded map and the id sequence behind its own mutex; a command holds the locks
// it needs only while it runs and never across a suspension.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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

// A stream entry id: "<ms>-<seq>", both unsigned 64-bit decimals, ordered by both parts.
struct StreamId {
  std::uint64_t ms = 0;
  std::uint64_t seq = 0;
  auto operator<=>(const StreamId&) const = default;
};

// An id as XRANGE, XREAD and XGROUP read it: "<ms>-<seq>", or "<ms>" alone with the sequence
// `missing_seq` (0 for a start, the largest for an end). Digits only; anything else (an empty
// part, a sign, another character, overflow) is none.
std::optional<StreamId> parse_stream_id(std::string_view text, std::uint64_t missing_seq);

// Whether `key` matches the Redis glob `pattern`, byte by byte as KEYS reads it: "*" any run,
// "?" one byte, "[abc]", "[^abc]" and "[a-z]" one byte of (or not of) the class, "\x" the byte
// x itself.
bool glob_matches(std::string_view pattern, std::string_view key);

// The one operation the Redis nodes use: a command name (any case) and its arguments.
class RedisBackend {
 public:
  virtual ~RedisBackend() = default;
  virtual async::Task<backends::Outcome> execute(std::string command, core::Array args) const = 0;
};

class InMemoryRedis final : public RedisBackend {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` tells the time keys expire by; the steady clock unless a test sets another.
  explicit InMemoryRedis(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

  async::Task<backends::Outcome> execute(std::string command, core::Array args) const override;

  // The command, run at once on the calling thread.
  backends::Outcome run(std::string_view command, std::span<const core::Value> args) const;

 private:
  using Args = std::span<const core::Value>;
  using Entries = std::vector<StreamEntry>;
  using Groups = std::unordered_map<std::string, StreamId>;

  // A value of the keyspace and, when it has one, the moment it expires. An entry made empty
  // by a conditional write that did not happen holds nothing (`present` false).
  struct Stored {
    core::Value value;
    std::optional<Clock::time_point> expires_at;
    bool present = false;
  };
  bool live(const Stored* stored) const { return live_at(stored, now_()); }
  static bool live_at(const Stored* stored, Clock::time_point now) {
    return stored != nullptr && stored->present && (!stored->expires_at || *stored->expires_at > now);
  }
  std::optional<core::Value> live_value(std::string_view key) const;
  bool is_stream(std::string_view key) const;
  bool is_string(std::string_view key) const;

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
  std::function<Clock::time_point()> now_;
  mutable core::ShardedMap<Stored> keyspace_;
  mutable core::ShardedMap<std::deque<core::Value>> channels_;
  mutable core::ShardedMap<Entries> streams_;
  mutable core::ShardedMap<Groups> groups_;
};

}  // namespace verided::nodes::redis
