#include "nodes/redis/backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::redis {

namespace {

using backends::Outcome;
using core::Array;
using core::Value;
using workflow::NodeError;

std::unexpected<NodeError> failed(std::string message) {
  return std::unexpected(NodeError::execution_failed(std::move(message)));
}

// A keyword argument, upper-cased, must equal `keyword`; the message shows it as given.
Result<void, NodeError> expect_keyword(const Value& arg, std::string_view label, std::string_view command,
                                       std::string_view keyword) {
  VERIDED_TRY(text, value_to_command_text(arg, label));
  if (upper_case(*text) != keyword) return failed(fmt::format("{} expected '{}', got '{}'", command, keyword, *text));
  return {};
}

// A COUNT argument: an Integer only, taken as unsigned so a negative count sets no limit.
Result<std::uint64_t, NodeError> read_count(const Value& arg, std::string_view command) {
  if (!arg.is_integer()) return failed(fmt::format("{} COUNT must be an integer", command));
  return static_cast<std::uint64_t>(arg.as_integer());
}

bool key_matches(std::string_view key, std::string_view pattern) {
  if (pattern == "*") return true;
  if (pattern.ends_with('*')) return key.starts_with(pattern.substr(0, pattern.size() - 1));
  return key == pattern;
}

}  // namespace

Value StreamEntry::to_value() const { return core::ValueMap{{"fields", Value(fields)}, {"id", Value(id)}}; }

Array entries_to_values(std::span<const StreamEntry* const> entries) {
  Array out;
  out.reserve(entries.size());
  for (const StreamEntry* entry : entries) out.push_back(entry->to_value());
  return out;
}

Result<std::string, NodeError> value_to_command_text(const Value& value, std::string_view label) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return std::string(value.as_bool() ? "true" : "false");
    case Value::Kind::Integer:
      return std::to_string(value.as_integer());
    case Value::Kind::Float:
      return core::text_forms::float_display(value.as_float());
    case Value::Kind::String:
      return std::string(value.as_string().str());
    default:
      return std::unexpected(NodeError::invalid_input(std::string(label), "string or scalar", debug_text(value)));
  }
}

std::uint64_t stream_id_seq(std::string_view id) {
  std::string_view digits = id.substr(0, id.find('-'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

std::vector<const StreamEntry*> stream_group_select(std::span<const StreamEntry> entries, std::uint64_t after,
                                                    std::uint64_t count) {
  std::vector<const StreamEntry*> picked;
  for (const StreamEntry& entry : entries) {
    if (picked.size() >= count) break;
    if (stream_id_seq(entry.id) > after) picked.push_back(&entry);
  }
  return picked;
}

Array stream_read_after(std::span<const StreamEntry> entries, std::uint64_t after, std::uint64_t count) {
  return entries_to_values(stream_group_select(entries, after, count));
}

Array stream_range(std::span<const StreamEntry> entries, std::uint64_t low, std::uint64_t high) {
  Array out;
  for (const StreamEntry& entry : entries) {
    const std::uint64_t seq = stream_id_seq(entry.id);
    if (seq >= low && seq <= high) out.push_back(entry.to_value());
  }
  return out;
}

// ---- dispatch ----

namespace {

struct CommandSpec {
  std::string_view name;
  std::size_t min_args;
  bool even;  // the total count must be even
  std::string_view too_few;
  Outcome (InMemoryRedis::*run)(std::span<const Value>) const;
};

}  // namespace

async::Task<Outcome> InMemoryRedis::execute(std::string command, Array args) const {
  co_return run(command, args);
}

Outcome InMemoryRedis::run(std::string_view command, std::span<const Value> args) const {
  static const std::array<CommandSpec, 17> kCommands{{
      {"SET", 2, false, "SET requires at least 2 arguments: key value", &InMemoryRedis::set},
      {"GET", 1, false, "GET requires 1 argument: key", &InMemoryRedis::get},
      {"DEL", 1, false, "DEL requires at least 1 argument: key", &InMemoryRedis::del},
      {"EXISTS", 1, false, "EXISTS requires at least 1 argument: key", &InMemoryRedis::exists},
      {"EXPIRE", 2, false, "EXPIRE requires 2 arguments: key seconds", &InMemoryRedis::expire},
      {"TTL", 1, false, "TTL requires 1 argument: key", &InMemoryRedis::ttl},
      {"KEYS", 1, false, "KEYS requires 1 argument: pattern", &InMemoryRedis::keys},
      {"MGET", 1, false, "MGET requires at least 1 argument: key", &InMemoryRedis::mget},
      {"MSET", 2, true, "MSET requires an even number of arguments: key value [key value ...]", &InMemoryRedis::mset},
      {"PUBLISH", 2, false, "PUBLISH requires 2 arguments: channel message", &InMemoryRedis::publish},
      {"SUBSCRIBE", 1, false, "SUBSCRIBE requires 1 argument: channel", &InMemoryRedis::subscribe},
      {"XADD", 4, false, "XADD requires at least 4 arguments: stream * field value", &InMemoryRedis::xadd},
      {"XLEN", 1, false, "XLEN requires 1 argument: stream", &InMemoryRedis::xlen},
      {"XRANGE", 3, false, "XRANGE requires 3 arguments: stream start end", &InMemoryRedis::xrange},
      {"XREAD", 5, false, "XREAD requires at least 5 arguments: COUNT count STREAMS stream id", &InMemoryRedis::xread},
      {"XGROUP", 4, false, "XGROUP CREATE requires 4 arguments: CREATE stream group id", &InMemoryRedis::xgroup},
      {"XREADGROUP", 8, false,
       "XREADGROUP requires 8 arguments: GROUP group consumer COUNT count STREAMS stream id",
       &InMemoryRedis::xreadgroup},
  }};
  const std::string name = upper_case(command);
  const auto spec = std::ranges::find(kCommands, std::string_view(name), &CommandSpec::name);
  if (spec == kCommands.end()) return failed(fmt::format("unsupported Redis command: {}", name));
  if (args.size() < spec->min_args || (spec->even && args.size() % 2 != 0)) return failed(std::string(spec->too_few));
  return (this->*(spec->run))(args);
}

// ---- keyspace ----

Outcome InMemoryRedis::set(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "SET key"));
  keyspace_.insert(std::move(*key), args[1]);
  return Value("OK");
}

Outcome InMemoryRedis::get(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "GET key"));
  return keyspace_.get(*key).value_or(Value());
}

Outcome InMemoryRedis::del(Args args) const {
  std::int64_t removed = 0;
  for (const Value& arg : args) {
    VERIDED_TRY(key, value_to_command_text(arg, "DEL key"));
    removed += keyspace_.erase(*key) ? 1 : 0;
  }
  return Value(removed);
}

Outcome InMemoryRedis::exists(Args args) const {
  std::int64_t present = 0;
  for (const Value& arg : args) {
    VERIDED_TRY(key, value_to_command_text(arg, "EXISTS key"));
    present += keyspace_.read(*key, [](const Value* v) { return v != nullptr; }) ? 1 : 0;
  }
  return Value(present);
}

// Keys never expire: EXPIRE only answers whether the key is there.
Outcome InMemoryRedis::expire(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "EXPIRE key"));
  return Value(keyspace_.read(*key, [](const Value* v) { return v != nullptr; }) ? 1 : 0);
}

Outcome InMemoryRedis::ttl(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "TTL key"));
  return Value(keyspace_.read(*key, [](const Value* v) { return v != nullptr; }) ? -1 : -2);
}

Outcome InMemoryRedis::keys(Args args) const {
  VERIDED_TRY(pattern, value_to_command_text(args[0], "KEYS pattern"));
  auto scan = keyspace_.scan([&](const std::string& key, const Value&) -> std::optional<Value> {
    if (!key_matches(key, *pattern)) return std::nullopt;
    return Value(key);
  });
  Array out;
  while (auto key = scan.next()) out.push_back(std::move(*key));
  return Value(std::move(out));
}

// MGET reads a String argument's text and the empty key for any other kind, unconverted.
Outcome InMemoryRedis::mget(Args args) const {
  Array out;
  out.reserve(args.size());
  for (const Value& arg : args) {
    const std::string_view key = arg.is_string() ? arg.as_string().view() : std::string_view();
    out.push_back(keyspace_.get(key).value_or(Value()));
  }
  return Value(std::move(out));
}

Outcome InMemoryRedis::mset(Args args) const {
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    VERIDED_TRY(key, value_to_command_text(args[i], "MSET key"));
    keyspace_.insert(std::move(*key), args[i + 1]);
  }
  return Value("OK");
}

// ---- pub/sub ----

Outcome InMemoryRedis::publish(Args args) const {
  VERIDED_TRY(channel, value_to_command_text(args[0], "PUBLISH channel"));
  channels_.upsert(*channel, [&](std::deque<Value>& queue) { queue.push_back(args[1]); });
  return Value(1);
}

// A one-time fetch: every queued message goes to exactly one SUBSCRIBE.
Outcome InMemoryRedis::subscribe(Args args) const {
  VERIDED_TRY(channel, value_to_command_text(args[0], "SUBSCRIBE channel"));
  Array messages = channels_.update(*channel, [](std::deque<Value>* queue) {
    Array taken;
    if (queue == nullptr) return taken;
    taken.assign(std::make_move_iterator(queue->begin()), std::make_move_iterator(queue->end()));
    queue->clear();
    return taken;
  });
  return Value(std::move(messages));
}

// ---- streams ----

Outcome InMemoryRedis::xadd(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XADD stream"));
  VERIDED_TRY(id, value_to_command_text(args[1], "XADD id"));
  if (*id != "*") return failed(fmt::format("XADD only supports auto-generated IDs ('*'), got '{}'", *id));
  if (args.size() % 2 != 0) return failed("XADD field-value pairs must be even");
  StreamEntry entry;
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    VERIDED_TRY(field, value_to_command_text(args[i], "XADD field"));
    entry.fields.insert(std::move(*field), args[i + 1]);
  }
  // The sequence lock is held across the append so every stream receives its entries in
  // id order.
  std::lock_guard lock(sequence_mu_);
  entry.id = fmt::format("{}-0", ++sequence_);
  std::string new_id = entry.id;
  streams_.upsert(*stream, [&](Entries& entries) { entries.push_back(std::move(entry)); });
  return Value(std::move(new_id));
}

Outcome InMemoryRedis::xlen(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XLEN stream"));
  const std::size_t n = streams_.read(*stream, [](const Entries* e) { return e == nullptr ? 0 : e->size(); });
  return Value(static_cast<std::int64_t>(n));
}

Outcome InMemoryRedis::xrange(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XRANGE stream"));
  VERIDED_TRY(start, value_to_command_text(args[1], "XRANGE start"));
  VERIDED_TRY(end, value_to_command_text(args[2], "XRANGE end"));
  const std::uint64_t low = *start == "-" ? 0 : stream_id_seq(*start);
  const std::uint64_t high = *end == "+" ? std::numeric_limits<std::uint64_t>::max() : stream_id_seq(*end);
  return Value(streams_.read(*stream, [&](const Entries* e) {
    return e == nullptr ? Array() : stream_range(*e, low, high);
  }));
}

Outcome InMemoryRedis::xread(Args args) const {
  if (auto ok = expect_keyword(args[0], "XREAD keyword", "XREAD", "COUNT"); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(count, read_count(args[1], "XREAD"));
  if (auto ok = expect_keyword(args[2], "XREAD keyword", "XREAD", "STREAMS"); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(stream, value_to_command_text(args[3], "XREAD stream"));
  VERIDED_TRY(id, value_to_command_text(args[4], "XREAD id"));
  const std::uint64_t after = stream_id_seq(*id);
  return Value(streams_.read(*stream, [&](const Entries* e) {
    return e == nullptr ? Array() : stream_read_after(*e, after, *count);
  }));
}

Outcome InMemoryRedis::xgroup(Args args) const {
  VERIDED_TRY(sub, value_to_command_text(args[0], "XGROUP subcommand"));
  if (upper_case(*sub) != "CREATE") return failed(fmt::format("XGROUP subcommand must be 'CREATE', got '{}'", *sub));
  VERIDED_TRY(stream, value_to_command_text(args[1], "XGROUP stream"));
  VERIDED_TRY(group, value_to_command_text(args[2], "XGROUP group"));
  VERIDED_TRY(id, value_to_command_text(args[3], "XGROUP id"));
  // The stream's existence and its last number, read together.
  auto last = streams_.read(*stream, [](const Entries* e) -> std::optional<std::uint64_t> {
    if (e == nullptr) return std::nullopt;
    return e->empty() ? 0 : stream_id_seq(e->back().id);
  });
  if (!last) return failed(fmt::format("ERR The XGROUP subcommand requires the key ('{}') to exist", *stream));
  const std::uint64_t position = *id == "$" ? *last : stream_id_seq(*id);
  groups_.upsert(*stream, [&](Groups& groups) { groups.insert_or_assign(std::move(*group), position); });
  return Value("OK");
}

Outcome InMemoryRedis::xreadgroup(Args args) const {
  if (auto ok = expect_keyword(args[0], "XREADGROUP keyword", "XREADGROUP", "GROUP"); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(group, value_to_command_text(args[1], "XREADGROUP group"));
  VERIDED_TRY(consumer, value_to_command_text(args[2], "XREADGROUP consumer"));
  if (auto ok = expect_keyword(args[3], "XREADGROUP keyword", "XREADGROUP", "COUNT"); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(count, read_count(args[4], "XREADGROUP"));
  if (auto ok = expect_keyword(args[5], "XREADGROUP keyword", "XREADGROUP", "STREAMS"); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(stream, value_to_command_text(args[6], "XREADGROUP stream"));
  VERIDED_TRY(id, value_to_command_text(args[7], "XREADGROUP id"));
  // The stream's read lock, then the groups' write lock, held together: the group's
  // position moves in the same step that selects, so no entry goes to a group twice.
  return streams_.read(*stream, [&](const Entries* entries) -> Outcome {
    return groups_.update(*stream, [&](Groups* groups) -> Outcome {
      auto position = groups == nullptr ? Groups::iterator() : groups->find(*group);
      if (groups == nullptr || position == groups->end())
        return failed(fmt::format("NOGROUP No such consumer group '{}' for stream '{}'", *group, *stream));
      if (*id != ">" || entries == nullptr) return Value(Array());
      auto picked = stream_group_select(*entries, position->second, *count);
      if (!picked.empty()) position->second = stream_id_seq(picked.back()->id);
      return Value(entries_to_values(picked));
    });
  });
}

}  // namespace verided::nodes::redis
