/*
 * Runs Redis commands against in-memory maps. A command name is looked up in one table that also
 * checks the argument count, and the matching handler turns its arguments into text, ids or
 * options before it touches shared state, so most refusals leave the data as it was. Strings and
 * streams live in separate maps but share one set of names, which is why handlers ask whether a
 * name already belongs to the other kind. Stream reads pick entries by id order, and a consumer
 * group is just a stored position in that order. Where stream and group locks are nested, the
 * stream's is taken first.
 */
#include "nodes/redis/backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::redis {

namespace {

using backends::Outcome;
using core::Array;
using core::Value;
using workflow::NodeError;

// The largest size_t, so the dispatcher's `args.size() > max_args` test can never be true for a
// command with no upper limit.
constexpr std::size_t kVariadic = std::numeric_limits<std::size_t>::max();
// The first word of these messages is the error code that Redis clients commonly branch on, so
// keep it intact when rewording.
constexpr std::string_view kWrongType = "WRONGTYPE Operation against a key holding the wrong kind of value";
constexpr std::string_view kNotInteger = "ERR value is not an integer or out of range";
constexpr std::string_view kSyntax = "ERR syntax error";
constexpr std::string_view kInvalidId = "ERR Invalid stream ID specified as stream command argument";

// Returning `std::unexpected` rather than a full result lets the same call end a helper of any
// Result type as well as a handler that returns an Outcome.
std::unexpected<NodeError> failed(std::string_view message) {
  return std::unexpected(NodeError::execution_failed(std::string(message)));
}

// An argument's text, upper-cased: how Redis reads a keyword.
Result<std::string, NodeError> keyword_of(const Value& arg, std::string_view label) {
  VERIDED_TRY(text, value_to_command_text(arg, label));
  return upper_case(*text);
}

// A keyword argument, upper-cased, must equal `keyword`; the message shows it as given.
Result<void, NodeError> expect_keyword(const Value& arg, std::string_view label, std::string_view command,
                                       std::string_view keyword) {
  VERIDED_TRY(text, value_to_command_text(arg, label));
  // The comparison uses the upper-cased copy while the message prints the untouched text, so a
  // caller who sent "cuont" sees exactly that.
  if (upper_case(*text) != keyword) return failed(fmt::format("{} expected '{}', got '{}'", command, keyword, *text));
  return {};
}

// An integer argument as Redis reads one: the decimal text a client would send ("10", "-1");
// 1.5, "1e3" or "ten" are refused.
Result<std::int64_t, NodeError> integer_arg(const Value& arg, std::string_view label) {
  VERIDED_TRY(text, value_to_command_text(arg, label));
  std::int64_t n = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, n);
  // All three tests are needed: empty text has no number, `ec` reports overflow past 64 bits, and
  // `at != end` catches a valid prefix with a tail, as in "1.5", where parsing stops at the dot
  // after reading 1.
  if (text->empty() || ec != std::errc() || at != end) return failed(kNotInteger);
  return n;
}

// The COUNT of a stream read: zero or a negative count sets no limit, as Redis reads it.
Result<std::uint64_t, NodeError> count_arg(const Value& arg, std::string_view label) {
  VERIDED_TRY(n, integer_arg(arg, label));
  // The largest value stands for "no limit", so callers compare sizes against one number and need
  // no separate flag. XRANGE does not use this helper, because there a negative count means no
  // entries.
  return *n <= 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*n);
}

// Strict unsigned decimal for the two halves of a stream id. The digit check runs first so that a
// sign or a space is refused; overflow is caught afterwards, so "18446744073709551615" is accepted
// and "18446744073709551616" is none.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// One byte-matching item of a glob at `p` (not "*"): whether it matches `c`, and where the
// next item starts. A class ends at its "]" or, unterminated, at the end of the pattern.
bool glob_item_matches(std::string_view pattern, std::size_t& p, char c) {
  // Reads `pattern[p]` unchecked, so the caller must make sure `p` is inside the pattern. `p`
  // moves forward even when the byte does not match, which is why the caller passes a scratch
  // copy.
  const char head = pattern[p];
  if (head == '?') {
    ++p;
    return true;
  }
  // A backslash escapes the next byte. As the last byte of the pattern it has nothing to escape,
  // fails this test and is matched below as a plain backslash.
  if (head == '\\' && p + 1 < pattern.size()) {
    p += 2;
    return pattern[p - 1] == c;
  }
  if (head != '[') {
    ++p;
    return head == c;
  }
  ++p;
  // "^" negates only as the first byte of the class; anywhere later it is an ordinary member.
  const bool negated = p < pattern.size() && pattern[p] == '^';
  if (negated) ++p;
  bool matched = false;
  // The loop keeps going after a hit, because `p` must end up past the closing bracket for the
  // next item to be read from the right place.
  while (p < pattern.size()) {
    const std::size_t left = pattern.size() - p;
    // Tested before "]" so that an escaped bracket is a member of the class and does not close it.
    if (pattern[p] == '\\' && left >= 2) {
      matched = matched || pattern[p + 1] == c;
      p += 2;
    } else if (pattern[p] == ']') {
      ++p;
      break;
    } else if (left >= 3 && pattern[p + 1] == '-') {
      // Compared as unsigned bytes, since plain char may be signed and would order bytes from 0x80
      // up below the ASCII ones. The ends are swapped when reversed, so "[z-a]" means the same as
      // "[a-z]".
      auto low = static_cast<unsigned char>(pattern[p]), high = static_cast<unsigned char>(pattern[p + 2]);
      if (low > high) std::swap(low, high);
      const auto byte = static_cast<unsigned char>(c);
      matched = matched || (byte >= low && byte <= high);
      p += 3;
    } else {
      matched = matched || pattern[p] == c;
      ++p;
    }
  }
  // Flips the result for a negated class. An empty "[]" therefore matches no byte, and "[^]"
  // matches any byte.
  return matched != negated;
}

}  // namespace

Value StreamEntry::to_value() const { return core::ValueMap{{"fields", Value(fields)}, {"id", Value(id)}}; }

// Turns picked pointers into values of their own. The pointers refer to elements of a stream's
// vector, so this has to run while that stream's lock is still held.
Array entries_to_values(std::span<const StreamEntry* const> entries) {
  Array out;
  out.reserve(entries.size());
  for (const StreamEntry* entry : entries) out.push_back(entry->to_value());
  return out;
}

// Names are compared as this text, so the Integer 1 and the String "1" address the same key.
// Stored values and messages do not pass through here and keep their own kind.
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
      return std::unexpected(node_config::wrong_kind(std::string(label), "a string or a scalar", value));
  }
}

// Splits at the first dash only: in "5-3-1" the second part is "3-1", which is not all digits, so
// the id is none. With a missing sequence of 0, "5" becomes 5-0.
std::optional<StreamId> parse_stream_id(std::string_view text, std::uint64_t missing_seq) {
  const std::size_t dash = text.find('-');
  auto ms = decimal(text.substr(0, dash));
  if (!ms) return std::nullopt;
  if (dash == std::string_view::npos) return StreamId{*ms, missing_seq};
  auto seq = decimal(text.substr(dash + 1));
  if (!seq) return std::nullopt;
  return StreamId{*ms, *seq};
}

// Greedy with one point to return to: a later "*" makes the earlier one's choice final, so
// the work stays bounded by the pattern's length times the key's.
bool glob_matches(std::string_view pattern, std::string_view key) {
  // `star_p` is the pattern position just after the last "*" seen, and `star_k` is the key
  // position where the rest of the pattern was last tried. For "a*bc" on "abbc", the rest first
  // tries at index 1, fails on "c" against the second "b", restarts at index 2 and matches.
  std::size_t p = 0, k = 0;
  std::size_t star_p = std::string_view::npos, star_k = 0;
  while (k < key.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      // A trailing "*" takes whatever is left of the key, so there is no need to look at it.
      if (p == pattern.size()) return true;
      star_p = p;
      star_k = k;
      continue;
    }
    // Work on a copy: after a failed item `p` is either reset to the star or no longer needed, and
    // must not be left halfway through a class.
    std::size_t next = p;
    if (p < pattern.size() && glob_item_matches(pattern, next, key[k])) {
      p = next;
      ++k;
      continue;
    }
    // Without an earlier "*" there is no other way to line up the key, so the first mismatch is
    // final. Running out of pattern while key bytes remain also ends up here.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    // Lets the "*" swallow one more byte and tries the rest of the pattern again from there.
    k = ++star_k;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The key is used up, so only trailing stars, skipped just above, may remain: "ab*" matches
  // "ab", but "ab?" does not.
  return p == pattern.size();
}

// ---- dispatch ----

namespace {

// One row of the dispatch table. `arity` doubles as the error text when the argument count is
// refused, so change it together with the limits.
struct CommandSpec {
  std::string_view name;
  std::size_t min_args;
  std::size_t max_args;  // kVariadic for no limit
  bool even;             // the total count must be even
  std::string_view arity;
  Outcome (InMemoryRedis::*run)(std::span<const Value>) const;
};

}  // namespace

// Takes its arguments by value so that they live in the coroutine's frame, since `run` only gets
// views of them. The body never awaits, so no lock taken by a command is held across a suspension.
async::Task<Outcome> InMemoryRedis::execute(std::string command, Array args) const {
  co_return run(command, args);
}

// The single gateway to the handlers. They index `args` up to their minimum count without
// checking, so they rely on the test made here.
Outcome InMemoryRedis::run(std::string_view command, std::span<const Value> args) const {
  // Kept inside the member function because the handlers are private and their addresses can be
  // taken only with class access. The array size must equal the number of rows: a larger number
  // would add blank rows with no handler.
  static const std::array<CommandSpec, 17> kCommands{{
      {"SET", 2, kVariadic, false, "SET requires at least 2 arguments: key value [NX|XX] [GET] [EX s|PX ms|KEEPTTL]",
       &InMemoryRedis::set},
      {"GET", 1, 1, false, "GET requires 1 argument: key", &InMemoryRedis::get},
      {"DEL", 1, kVariadic, false, "DEL requires at least 1 argument: key", &InMemoryRedis::del},
      {"EXISTS", 1, kVariadic, false, "EXISTS requires at least 1 argument: key", &InMemoryRedis::exists},
      {"EXPIRE", 2, 3, false, "EXPIRE requires 2 arguments: key seconds [NX|XX|GT|LT]", &InMemoryRedis::expire},
      {"TTL", 1, 1, false, "TTL requires 1 argument: key", &InMemoryRedis::ttl},
      {"KEYS", 1, 1, false, "KEYS requires 1 argument: pattern", &InMemoryRedis::keys},
      {"MGET", 1, kVariadic, false, "MGET requires at least 1 argument: key", &InMemoryRedis::mget},
      {"MSET", 2, kVariadic, true, "MSET requires an even number of arguments: key value [key value ...]",
       &InMemoryRedis::mset},
      {"PUBLISH", 2, 2, false, "PUBLISH requires 2 arguments: channel message", &InMemoryRedis::publish},
      {"SUBSCRIBE", 1, 1, false, "SUBSCRIBE requires 1 argument: channel (one channel per fetch)",
       &InMemoryRedis::subscribe},
      {"XADD", 4, kVariadic, false, "XADD requires at least 4 arguments: stream * field value", &InMemoryRedis::xadd},
      {"XLEN", 1, 1, false, "XLEN requires 1 argument: stream", &InMemoryRedis::xlen},
      {"XRANGE", 3, 5, false, "XRANGE requires 3 arguments: stream start end [COUNT count]", &InMemoryRedis::xrange},
      {"XREAD", 3, 5, false, "XREAD requires 3 to 5 arguments: [COUNT count] STREAMS stream id (one stream)",
       &InMemoryRedis::xread},
      {"XGROUP", 4, 5, false, "XGROUP CREATE requires 4 arguments: CREATE stream group id [MKSTREAM]",
       &InMemoryRedis::xgroup},
      {"XREADGROUP", 6, 9, false,
       "XREADGROUP requires 6 to 9 arguments: GROUP group consumer [COUNT count] [NOACK] STREAMS stream > (one stream)",
       &InMemoryRedis::xreadgroup},
  }};
  const std::string name = upper_case(command);
  const auto spec = std::ranges::find(kCommands, std::string_view(name), &CommandSpec::name);
  if (spec == kCommands.end()) return failed(fmt::format("unsupported Redis command: {}", name));
  // The three tests give the same message. MSET with 3 arguments passes the minimum of 2 and is
  // refused by the even-count test.
  if (args.size() < spec->min_args || args.size() > spec->max_args || (spec->even && args.size() % 2 != 0))
    return failed(spec->arity);
  return (this->*(spec->run))(args);
}

// ---- keyspace ----

std::optional<Value> InMemoryRedis::live_value(std::string_view key) const {
  // The lookup hands the callback a null pointer for a missing key, which `live` treats the same
  // as an expired entry or a blank one. The value is returned as an object of its own, so it can
  // be used after the lookup ends.
  return keyspace_.read(key, [&](const Stored* stored) -> std::optional<Value> {
    if (!live(stored)) return std::nullopt;
    return stored->value;
  });
}

// Existence is enough: a stream made empty by MKSTREAM has no entries yet but still owns its name.
bool InMemoryRedis::is_stream(std::string_view key) const {
  return streams_.read(key, [](const Entries* e) { return e != nullptr; });
}

// An expired string no longer counts, so its name can be taken by a stream even though the old
// entry may still be in the map.
bool InMemoryRedis::is_string(std::string_view key) const {
  return keyspace_.read(key, [&](const Stored* stored) { return live(stored); });
}

namespace {

// The options of SET, as Redis reads them: NX or XX, GET, and one of EX, PX or KEEPTTL.
struct SetOptions {
  // `nx` excludes `xx`, and `ttl` excludes `keep_ttl`; `set_options` enforces both, and `set`
  // depends on it.
  bool nx = false, xx = false, get = false, keep_ttl = false;
  std::optional<std::chrono::milliseconds> ttl;
};

// Options may come in any order. Each branch tests for conflicts as part of its condition, so a
// clash such as "EX 10 KEEPTTL", or an EX with no number after it, falls through to the syntax
// error.
Result<SetOptions, NodeError> set_options(std::span<const Value> options) {
  SetOptions o;
  for (std::size_t i = 0; i < options.size(); ++i) {
    VERIDED_TRY(word, keyword_of(options[i], "SET option"));
    if (*word == "NX" && !o.xx) {
      o.nx = true;
    } else if (*word == "XX" && !o.nx) {
      o.xx = true;
    } else if (*word == "GET") {
      o.get = true;
    } else if (*word == "KEEPTTL" && !o.ttl) {
      o.keep_ttl = true;
    } else if ((*word == "EX" || *word == "PX") && !o.ttl && !o.keep_ttl && i + 1 < options.size()) {
      // Steps `i` onto the number, so the loop's own increment then moves past it and does not
      // read it as an option word.
      VERIDED_TRY(n, integer_arg(options[++i], "SET expire"));
      // EX is multiplied by 1000 below, so its limit is the largest count that survives this:
      // 9223372036854775 seconds is accepted, one more is refused. PX is already in milliseconds
      // and needs no such margin.
      const std::int64_t limit = *word == "EX" ? std::numeric_limits<std::int64_t>::max() / 1000
                                               : std::numeric_limits<std::int64_t>::max();
      if (*n <= 0 || *n > limit) return failed("ERR invalid expire time in 'set' command");
      o.ttl = std::chrono::milliseconds(*word == "EX" ? *n * 1000 : *n);
    } else if (*word == "EXAT" || *word == "PXAT") {
      return failed(fmt::format("SET {} is not supported by the in-process keyspace", *word));
    } else {
      return failed(kSyntax);
    }
  }
  return o;
}

// A deadline `ttl` from `now`, saturated where the clock ends.
InMemoryRedis::Clock::time_point deadline(InMemoryRedis::Clock::time_point now, std::chrono::milliseconds ttl) {
  // Compares in milliseconds before adding, because the addition itself could overflow the clock.
  // With a steady clock that counts nanoseconds in 64 bits, about 292 years fit, so a request for
  // 10000000000 seconds (about 317 years) gets the clock's last moment.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(InMemoryRedis::Clock::time_point::max() - now);
  return ttl >= room ? InMemoryRedis::Clock::time_point::max() : now + ttl;
}

}  // namespace

// Judged and written under the key's write lock in one step, so SET NX is a lock two
// callers cannot both take.
Outcome InMemoryRedis::set(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "SET key"));
  VERIDED_TRY(options, set_options(args.subspan(2)));
  if (is_stream(*key)) return failed(kWrongType);
  // The time is read once, so the liveness test and the new deadline are based on the same moment.
  const auto now = now_();
  return keyspace_.upsert(*key, [&](Stored& stored) -> Outcome {
    const bool present = live_at(&stored, now);
    // The old value must be saved before the write below replaces it, since GET returns it.
    Value old = present ? stored.value : Value();
    // A condition that does not hold leaves the entry untouched. With XX on a missing key the
    // upsert has already made a blank entry, whose `present` stays false, so readers still see no
    // key. With NX and GET together, nil means the value was written and an old value means it was
    // not, provided that old value is not itself nil.
    if ((options->nx && present) || (options->xx && !present)) return options->get ? old : Value();
    // KEEPTTL applies only to a live key. If the key had expired, keeping its past deadline would
    // make the new value dead on arrival, so the deadline is cleared instead.
    const bool keep = options->keep_ttl && present;
    stored.value = args[1];
    stored.present = true;
    if (options->ttl)
      stored.expires_at = deadline(now, *options->ttl);
    else if (!keep)
      stored.expires_at.reset();
    return options->get ? old : Value("OK");
  });
}

Outcome InMemoryRedis::get(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "GET key"));
  if (is_stream(*key)) return failed(kWrongType);
  // A missing or expired key is a nil answer, not an error.
  return live_value(*key).value_or(Value());
}

Outcome InMemoryRedis::del(Args args) const {
  std::int64_t removed = 0;
  for (const Value& arg : args) {
    VERIDED_TRY(key, value_to_command_text(arg, "DEL key"));
    // Taking the entry out and then judging it means that an expired or blank leftover is cleaned
    // up too, without being counted.
    const auto taken = keyspace_.take(*key);
    const bool stream = streams_.erase(*key);
    // A stream's groups go with it; otherwise a later stream of the same name would start with the
    // old groups and their positions.
    if (stream) groups_.erase(*key);
    // A key is gone after its first mention, so `DEL a a` on one live key answers 1.
    removed += ((taken && live(&*taken)) || stream) ? 1 : 0;
  }
  return Value(removed);
}

Outcome InMemoryRedis::exists(Args args) const {
  // Counts mentions rather than distinct keys: `EXISTS a a` answers 2 when the key is there.
  std::int64_t present = 0;
  for (const Value& arg : args) {
    VERIDED_TRY(key, value_to_command_text(arg, "EXISTS key"));
    present += (is_string(*key) || is_stream(*key)) ? 1 : 0;
  }
  return Value(present);
}

namespace {

// EXPIRE's condition: NX only without a deadline, XX only with one, GT only later than the
// deadline (none counts as never), LT only earlier.
Result<std::string, NodeError> expire_condition(std::span<const Value> rest) {
  // No option means no condition, which `expire_allowed` lets through by its final return.
  if (rest.empty()) return std::string();
  VERIDED_TRY(word, keyword_of(rest[0], "EXPIRE option"));
  if (*word != "NX" && *word != "XX" && *word != "GT" && *word != "LT")
    return failed(fmt::format("ERR Unsupported option {}", *word));
  return std::move(*word);
}

// Expects `current` to belong to a live key. GT and LT are both strict, so asking for exactly the
// deadline the key already has changes nothing under either.
bool expire_allowed(std::string_view condition, const std::optional<InMemoryRedis::Clock::time_point>& current,
                    InMemoryRedis::Clock::time_point wanted) {
  if (condition == "NX") return !current;
  if (condition == "XX") return current.has_value();
  if (condition == "GT") return current && wanted > *current;
  if (condition == "LT") return !current || wanted < *current;
  return true;
}

}  // namespace

// A deadline at or before now deletes the key, as Redis does.
Outcome InMemoryRedis::expire(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "EXPIRE key"));
  VERIDED_TRY(seconds, integer_arg(args[1], "EXPIRE seconds"));
  VERIDED_TRY(condition, expire_condition(args.subspan(2)));
  // Keeps the multiplication by 1000 below within 64 bits. Hugely negative values are refused too,
  // although a smaller negative one simply deletes the key.
  if (*seconds > std::numeric_limits<std::int64_t>::max() / 1000 || *seconds < std::numeric_limits<std::int64_t>::min() / 1000)
    return failed("ERR invalid expire time in 'expire' command");
  if (is_stream(*key))
    return failed("EXPIRE on a stream is not supported by the in-process keyspace: streams here never expire");
  const auto now = now_();
  const bool removes = *seconds <= 0;
  // A deletion is judged as a deadline of `now`. A live key's deadline is later than that, so
  // `EXPIRE k 0 GT` leaves the key alone while `EXPIRE k 0 LT` deletes it.
  const auto wanted = removes ? now : deadline(now, std::chrono::milliseconds(*seconds * 1000));
  bool erase = false;
  const bool applied = keyspace_.update(*key, [&](Stored* stored) {
    if (!live_at(stored, now) || !expire_allowed(*condition, stored->expires_at, wanted)) return false;
    if (removes) {
      // The callback only has a pointer to the entry and cannot take it out of the map, so it
      // marks it absent. From this moment readers treat the key as gone.
      stored->present = false;
      erase = true;
    } else {
      stored->expires_at = wanted;
    }
    return true;
  });
  // Removes the marked entry in a second step. The test is repeated because a SET may have
  // refilled the entry in between, and that new value must stay.
  if (erase) keyspace_.erase_if(*key, [](const Stored& stored) { return !stored.present; });
  return Value(applied ? 1 : 0);
}

// The seconds left, rounded to the nearest as Redis rounds them; -1 without a deadline, -2
// for a key that is not there.
Outcome InMemoryRedis::ttl(Args args) const {
  VERIDED_TRY(key, value_to_command_text(args[0], "TTL key"));
  // Streams here carry no deadline, so one that exists gets the answer for a key without expiry.
  if (is_stream(*key)) return Value(-1);
  const auto now = now_();
  return Value(keyspace_.read(*key, [&](const Stored* stored) -> std::int64_t {
    if (!live_at(stored, now)) return -2;
    if (!stored->expires_at) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stored->expires_at - now).count();
    // Adding half a second before dividing rounds to the nearest: 1499 ms gives 1 and 1500 ms
    // gives 2. A live key with 400 ms left answers 0, which is distinct from the -2 of a missing
    // key.
    return (left + 500) / 1000;
  }));
}

Outcome InMemoryRedis::keys(Args args) const {
  VERIDED_TRY(pattern, value_to_command_text(args[0], "KEYS pattern"));
  // One moment serves the whole scan, so every string is judged against the same time however long
  // the scan takes.
  const auto now = now_();
  auto strings = keyspace_.scan([&](const std::string& key, const Stored& stored) -> std::optional<Value> {
    if (!live_at(&stored, now) || !glob_matches(*pattern, key)) return std::nullopt;
    return Value(key);
  });
  Array out;
  while (auto key = strings.next()) out.push_back(std::move(*key));
  // Streams are in their own map and need a second pass; their names follow the strings in the
  // reply. There is no liveness test, as they never expire.
  auto streams = streams_.scan([&](const std::string& key, const Entries&) -> std::optional<Value> {
    if (!glob_matches(*pattern, key)) return std::nullopt;
    return Value(key);
  });
  while (auto key = streams.next()) out.push_back(std::move(*key));
  return Value(std::move(out));
}

// A key that holds a stream reads as nil, as Redis answers MGET.
Outcome InMemoryRedis::mget(Args args) const {
  Array out;
  out.reserve(args.size());
  for (const Value& arg : args) {
    VERIDED_TRY(key, value_to_command_text(arg, "MGET key"));
    // Each argument gets exactly one slot, nil included, so the caller can match answers to keys
    // by position.
    out.push_back(live_value(*key).value_or(Value()));
  }
  return Value(std::move(out));
}

// Every key is checked before any is written: MSET sets all of its pairs or none.
Outcome InMemoryRedis::mset(Args args) const {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    VERIDED_TRY(key, value_to_command_text(args[i], "MSET key"));
    keys.push_back(std::move(*key));
  }
  // Key `i` pairs with the value at `2 * i + 1`, so the second key takes `args[3]`. Values are
  // stored with no deadline.
  for (std::size_t i = 0; i < keys.size(); ++i) keyspace_.insert(keys[i], Stored{args[2 * i + 1], std::nullopt, true});
  return Value("OK");
}

// ---- pub/sub ----

Outcome InMemoryRedis::publish(Args args) const {
  VERIDED_TRY(channel, value_to_command_text(args[0], "PUBLISH channel"));
  // The first message to a channel creates its queue. Messages wait there whether or not anyone
  // has asked for them, and the reply is a fixed 1 rather than a count of receivers.
  channels_.upsert(*channel, [&](std::deque<Value>& queue) { queue.push_back(args[1]); });
  return Value(1);
}

// A one-time fetch: every queued message goes to exactly one SUBSCRIBE.
Outcome InMemoryRedis::subscribe(Args args) const {
  VERIDED_TRY(channel, value_to_command_text(args[0], "SUBSCRIBE channel"));
  // Moving the messages out and clearing the queue happen in one update, so two concurrent fetches
  // cannot both get the same message. A channel nobody has published to gives an empty array.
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

namespace {

// The first `count` entries after `after`, in stream order.
std::vector<const StreamEntry*> entries_after(const std::vector<StreamEntry>& entries, StreamId after,
                                              std::uint64_t count) {
  std::vector<const StreamEntry*> picked;
  for (const StreamEntry& entry : entries) {
    // Tested before each pick, so a count of 0 returns nothing and the unlimited value is never
    // reached.
    if (picked.size() >= count) break;
    // The parse result is an optional, and an empty optional orders below any id, so an entry
    // whose id did not parse would be skipped.
    if (parse_stream_id(entry.id, 0) > after) picked.push_back(&entry);
  }
  return picked;
}

// Relies on entries being appended in id order, so the last one has the largest id. An empty
// stream gives 0-0, which is below the first id handed out, 1-0.
StreamId last_id(const std::vector<StreamEntry>& entries) {
  return entries.empty() ? StreamId{} : parse_stream_id(entries.back().id, 0).value_or(StreamId{});
}

// An XRANGE bound: "-" or "+", an id, or "(" and an id for an exclusive one.
Result<StreamId, NodeError> range_bound(const Value& arg, std::string_view label, bool start) {
  // Produces an inclusive bound in each case, so the caller needs just one kind of comparison. An
  // id without a sequence covers its whole millisecond part: "5" is 5-0 as a start and 5 with the
  // largest sequence as an end.
  VERIDED_TRY(text, value_to_command_text(arg, label));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Each sign is valid on its own side only; "+" as a start falls through to the id parser and is
  // refused.
  if (*text == (start ? "-" : "+")) return start ? StreamId{} : StreamId{kMax, kMax};
  const bool exclusive = text->starts_with('(');
  auto id = parse_stream_id(std::string_view(*text).substr(exclusive ? 1 : 0), start ? 0 : kMax);
  if (!id) return failed(kInvalidId);
  if (!exclusive) return *id;
  if (start) {
    // Nothing comes after the largest id, so an exclusive start there has no successor. Ruling it
    // out also means that `ms + 1` on the next line cannot wrap.
    if (*id == StreamId{kMax, kMax}) return failed(kInvalidId);
    return id->seq == kMax ? StreamId{id->ms + 1, 0} : StreamId{id->ms, id->seq + 1};
  }
  // The mirror case: nothing precedes 0-0. Otherwise an exclusive end steps back by one, so "(5-0"
  // becomes 4 with the largest sequence.
  if (*id == StreamId{}) return failed(kInvalidId);
  return id->seq == 0 ? StreamId{id->ms - 1, kMax} : StreamId{id->ms, id->seq - 1};
}

}  // namespace

Outcome InMemoryRedis::xadd(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XADD stream"));
  VERIDED_TRY(id, value_to_command_text(args[1], "XADD id"));
  if (*id != "*") return failed(fmt::format("XADD only supports auto-generated IDs ('*'), got '{}'", *id));
  // Stream and id are two arguments, so an even total means that every field has its value.
  if (args.size() % 2 != 0) return failed("XADD field-value pairs must be even");
  if (is_string(*stream)) return failed(kWrongType);
  StreamEntry entry;
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    VERIDED_TRY(field, value_to_command_text(args[i], "XADD field"));
    entry.fields.insert(std::move(*field), args[i + 1]);
  }
  // The sequence lock is held across the append so every stream receives its entries in
  // id order.
  std::lock_guard lock(sequence_mu_);
  // One counter serves all streams, so ids are unique across them and a single stream may show
  // gaps: adding to `a`, `b` and `a` again gives `a` the ids 1-0 and 3-0. Refusals come before
  // this point and use up no number.
  entry.id = fmt::format("{}-0", ++sequence_);
  // Copied now because the entry is moved into the stream on the next line.
  std::string new_id = entry.id;
  streams_.upsert(*stream, [&](Entries& entries) { entries.push_back(std::move(entry)); });
  return Value(std::move(new_id));
}

Outcome InMemoryRedis::xlen(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XLEN stream"));
  if (is_string(*stream)) return failed(kWrongType);
  const std::size_t n = streams_.read(*stream, [](const Entries* e) { return e == nullptr ? 0 : e->size(); });
  return Value(static_cast<std::int64_t>(n));
}

Outcome InMemoryRedis::xrange(Args args) const {
  VERIDED_TRY(stream, value_to_command_text(args[0], "XRANGE stream"));
  VERIDED_TRY(low, range_bound(args[1], "XRANGE start", true));
  VERIDED_TRY(high, range_bound(args[2], "XRANGE end", false));
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
  // Four arguments can only be a COUNT without its number, or a stray word.
  if (args.size() == 4) return failed(kSyntax);
  if (args.size() == 5) {
    if (auto ok = expect_keyword(args[3], "XRANGE keyword", "XRANGE", "COUNT"); !ok) return std::unexpected(ok.error());
    VERIDED_TRY(n, integer_arg(args[4], "XRANGE count"));
    // A negative count becomes 0 and so returns nothing, unlike in the stream reads, where it
    // lifts the limit.
    count = *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
  }
  if (is_string(*stream)) return failed(kWrongType);
  return Value(streams_.read(*stream, [&](const Entries* entries) {
    Array out;
    if (entries == nullptr) return out;
    // Walks from the oldest entry and stops at the count. A start above the end matches no entry
    // and gives an empty array.
    for (const StreamEntry& entry : *entries) {
      if (out.size() >= count) break;
      const StreamId id = parse_stream_id(entry.id, 0).value_or(StreamId{});
      if (id >= *low && id <= *high) out.push_back(entry.to_value());
    }
    return out;
  }));
}

namespace {

// The one stream a read names, after its options: "STREAMS stream id".
struct StreamRead {
  std::string stream;
  std::string id;
};

Result<StreamRead, NodeError> streams_clause(std::span<const Value> rest, std::string_view command) {
  // Exactly three words must remain. This also catches a command that never said STREAMS, as the
  // option reader then stops at the end and leaves nothing.
  if (rest.size() != 3)
    return failed(fmt::format("{} reads one stream here: STREAMS stream id", command));
  if (auto ok = expect_keyword(rest[0], fmt::format("{} keyword", command), command, "STREAMS"); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(stream, value_to_command_text(rest[1], fmt::format("{} stream", command)));
  VERIDED_TRY(id, value_to_command_text(rest[2], fmt::format("{} id", command)));
  return StreamRead{std::move(*stream), std::move(*id)};
}

// The options before STREAMS: COUNT (and NOACK for a group read), each at most once; BLOCK
// is refused, as nothing here ever waits for an entry.
struct ReadOptions {
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
  // Index of the word STREAMS within the span given to `read_options`, not within the whole
  // command; it equals the span's size when the word is absent.
  std::size_t streams_at = 0;
};

Result<ReadOptions, NodeError> read_options(std::span<const Value> args, std::string_view command, bool group) {
  ReadOptions o;
  bool counted = false, noack = false;
  std::size_t i = 0;
  while (i < args.size()) {
    VERIDED_TRY(word, keyword_of(args[i], fmt::format("{} keyword", command)));
    if (*word == "STREAMS") break;
    // A second COUNT, or one with no argument after it, fails this condition and ends in the
    // syntax error.
    if (*word == "COUNT" && !counted && i + 1 < args.size()) {
      VERIDED_TRY(n, count_arg(args[i + 1], fmt::format("{} count", command)));
      o.count = *n;
      counted = true;
      i += 2;
    } else if (*word == "NOACK" && group && !noack) {
      // Accepted without changing the read: no pending-entries list is kept, so there is nothing
      // to acknowledge.
      noack = true;
      ++i;
    } else if (*word == "BLOCK") {
      return failed(fmt::format("{} BLOCK is not supported by the in-process keyspace: a read never waits", command));
    } else {
      return failed(kSyntax);
    }
  }
  o.streams_at = i;
  return o;
}

}  // namespace

// "$" is the stream's last id when the call runs: only entries added later are newer, so a
// read that cannot wait gives none.
Outcome InMemoryRedis::xread(Args args) const {
  VERIDED_TRY(options, read_options(args, "XREAD", false));
  VERIDED_TRY(read, streams_clause(args.subspan(options->streams_at), "XREAD"));
  if (is_string(read->stream)) return failed(kWrongType);
  // Left empty for "$", whose meaning depends on the stream's contents and can be settled only
  // inside the read below.
  std::optional<StreamId> after;
  if (read->id != "$") {
    after = parse_stream_id(read->id, 0);
    if (!after) return failed(kInvalidId);
  }
  return Value(streams_.read(read->stream, [&](const Entries* e) {
    if (e == nullptr) return Array();
    // The last id and the selection come from the same locked view, so no entry can slip in
    // between them. Conversion to values also finishes before the lock is released.
    return entries_to_values(entries_after(*e, after.value_or(last_id(*e)), options->count));
  }));
}

Outcome InMemoryRedis::xgroup(Args args) const {
  VERIDED_TRY(sub, value_to_command_text(args[0], "XGROUP subcommand"));
  if (upper_case(*sub) != "CREATE") return failed(fmt::format("XGROUP subcommand must be 'CREATE', got '{}'", *sub));
  VERIDED_TRY(stream, value_to_command_text(args[1], "XGROUP stream"));
  VERIDED_TRY(group, value_to_command_text(args[2], "XGROUP group"));
  VERIDED_TRY(id, value_to_command_text(args[3], "XGROUP id"));
  bool make_stream = false;
  if (args.size() == 5) {
    VERIDED_TRY(word, keyword_of(args[4], "XGROUP option"));
    if (*word != "MKSTREAM") return failed(kSyntax);
    make_stream = true;
  }
  // Empty means "$", filled in later from the stream's last id. An id of "0" gives 0-0, so the
  // group will be handed every entry from the first.
  std::optional<StreamId> position;
  if (*id != "$") {
    position = parse_stream_id(*id, 0);
    if (!position) return failed(kInvalidId);
  }
  if (is_string(*stream)) return failed(kWrongType);
  // The stream's last id, read (or the stream made) in one step.
  std::optional<StreamId> last;
  // With MKSTREAM the upsert creates a missing stream, whose last id then reads as 0-0.
  if (make_stream)
    last = streams_.upsert(*stream, [](Entries& e) { return last_id(e); });
  else
    last = streams_.read(*stream, [](const Entries* e) -> std::optional<StreamId> {
      if (e == nullptr) return std::nullopt;
      return last_id(*e);
    });
  // Reached only without MKSTREAM. The stream has to exist even when an explicit id was given and
  // its last id is not needed.
  if (!last)
    return failed(fmt::format(
        "ERR The XGROUP subcommand requires the key to exist. Note that for CREATE you may want to use the MKSTREAM "
        "option to create an empty stream automatically. (key '{}')",
        *stream));
  const bool made = groups_.upsert(*stream, [&](Groups& groups) {
    // `try_emplace` leaves an existing group as it is, so a repeated CREATE reports BUSYGROUP and
    // cannot rewind the group's position.
    return groups.try_emplace(std::move(*group), position.value_or(*last)).second;
  });
  if (!made) return failed("BUSYGROUP Consumer Group name already exists");
  return Value("OK");
}

// Only new entries (">"): no pending-entries list is kept, so a read of a consumer's history
// by id is refused rather than answered empty.
Outcome InMemoryRedis::xreadgroup(Args args) const {
  if (auto ok = expect_keyword(args[0], "XREADGROUP keyword", "XREADGROUP", "GROUP"); !ok)
    return std::unexpected(ok.error());
  VERIDED_TRY(group, value_to_command_text(args[1], "XREADGROUP group"));
  VERIDED_TRY(consumer, value_to_command_text(args[2], "XREADGROUP consumer"));
  VERIDED_TRY(options, read_options(args.subspan(3), "XREADGROUP", true));
  // `streams_at` counts from the fourth argument, so 3 is added back. In `GROUP g c COUNT 5
  // STREAMS s >` it is 2, and the clause starts at index 5.
  VERIDED_TRY(read, streams_clause(args.subspan(3 + options->streams_at), "XREADGROUP"));
  if (read->id != ">")
    return failed(fmt::format(
        "XREADGROUP reads new entries ('>') only: the in-process keyspace keeps no pending-entries list, got '{}'",
        read->id));
  if (is_string(read->stream)) return failed(kWrongType);
  // The stream's read lock, then the groups' write lock, held together: the group's
  // position moves in the same step that selects, so no entry goes to a group twice.
  return streams_.read(read->stream, [&](const Entries* entries) -> Outcome {
    // Any other code that holds both locks must take them in this order, stream before groups, or
    // two threads could deadlock.
    return groups_.update(read->stream, [&](Groups* groups) -> Outcome {
      auto position = groups == nullptr ? Groups::iterator() : groups->find(*group);
      if (groups == nullptr || position == groups->end())
        return failed(fmt::format("NOGROUP No such key '{}' or consumer group '{}' in XREADGROUP with GROUP option",
                                  read->stream, *group));
      // The group exists but its stream does not, which is answered as having no new entries.
      if (entries == nullptr) return Value(Array());
      auto picked = entries_after(*entries, position->second, options->count);
      // Moves the group past what it was just given. From 0-0 with entries 1-0, 2-0 and 3-0, a
      // COUNT of 2 returns the first two and stores 2-0, so the next read, by whichever consumer,
      // gets 3-0. An empty pick leaves the position alone.
      if (!picked.empty()) position->second = parse_stream_id(picked.back()->id, 0).value_or(position->second);
      return Value(entries_to_values(picked));
    });
  });
}

}  // namespace verided::nodes::redis
