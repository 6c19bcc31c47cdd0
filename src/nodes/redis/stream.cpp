// RedisStreamNode: one fixed stream operation against the registry's store (add, read from
// the start, create a group at the start, read a group's undelivered entries).
#include <array>

#include <limits>

#include "core/result_try.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/redis/internal/redis_common.hpp"

namespace verided::nodes::redis {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kStreamNode = "RedisStreamNode";
// Typed as a 64-bit integer so that `Value(kDefaultCount)` holds an Integer, the kind that COUNT
// takes.
constexpr std::int64_t kDefaultCount = 10;

// Eight words fold into these four operations: "xadd" is word 3, and entry 3 of the table below is
// `Add`. The table and the `words` list must keep the same order and length.
enum class RedisStreamOperation { Add, Read, CreateGroup, ReadGroup };

// The operation each word names, in the order of the operation's words.
constexpr std::array<RedisStreamOperation, 8> kOperationOfWord{
    RedisStreamOperation::Read,        RedisStreamOperation::Read,        RedisStreamOperation::Add,
    RedisStreamOperation::Add,         RedisStreamOperation::CreateGroup, RedisStreamOperation::CreateGroup,
    RedisStreamOperation::ReadGroup,   RedisStreamOperation::ReadGroup};

// Read unless set; an operation naming none of the words ("xack") is refused rather than
// read. The COUNT of a read is a non-negative Integer: a negative one or one of another kind
// is refused, never sent on nor replaced by the default.
const workflow::NodeSettings& stream_settings() {
  // `entries` declares no kind, so `add_args` checks it itself. The maximum for `count` is the
  // largest 64-bit integer, which leaves the type as the only upper limit.
  static const workflow::NodeSettings declared{{
      {.key = "entries", .description = "Entries to add (Object of field-value pairs)"},
      {.key = "group", .kind = settings::SettingKind::Text, .description = "Consumer group name"},
      {.key = "consumer", .kind = settings::SettingKind::Text, .description = "Consumer name for read_group"},
      {.key = "count",
       .kind = settings::SettingKind::Count,
       .description = "Max entries to read (default: 10)",
       .default_value = Value(kDefaultCount),
       .max_integer = std::numeric_limits<std::int64_t>::max()},
      {.key = "stream",
       .kind = settings::SettingKind::Text,
       .read = settings::SettingRead::Both,
       .description = "Stream name (overrides config)"},
      {.key = "operation",
       .kind = settings::SettingKind::Word,
       .read = settings::SettingRead::Construction,
       .description = "read, add, create_group or read_group; fixed when the node is made",
       .default_value = Value("read"),
       .words = {"read", "xread", "add", "xadd", "create_group", "xgroup_create", "read_group", "xreadgroup"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> stream_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Stream entries, entry ID, or acknowledgment"}}, d);
}

// XADD stream * field value ..., the fields in key order.
Result<Array, NodeError> add_args(const ValueMap& inputs, Value stream) {
  // An absent `entries`, one of another kind and an empty object each get their own error, all
  // before anything reaches the store.
  const Value* entries = inputs.find("entries");
  if (entries == nullptr) return std::unexpected(NodeError::missing_input("entries"));
  if (!entries->is_object())
    return std::unexpected(node_config::wrong_kind("entries", "an object of field-value pairs", *entries));
  // With no pairs the command would end after the "*", and XADD needs at least one field and
  // value.
  if (entries->as_object().empty())
    return std::unexpected(NodeError::execution_failed("entries must contain at least one field-value pair"));
  // The "*" asks the store to assign the entry's ID. It has to sit between the stream's name and
  // the first field.
  Array args{std::move(stream), Value("*")};
  // Each pair adds two arguments, field first, so {"a": 1, "b": 2} on stream s gives s * a 1 b 2.
  // Values are passed on in whatever kind they have.
  for (const auto& [field, value] : entries->as_object()) {
    args.emplace_back(field);
    args.push_back(value);
  }
  return args;
}

// Builds GROUP group consumer COUNT n STREAMS stream >. The ">" asks for entries not yet delivered
// to any consumer of the group. The group is checked first, so when both names are missing the
// error is about the group.
Result<Array, NodeError> read_group_args(const settings::Values& now, Value stream) {
  VERIDED_TRY(group, required_text(now, "group"));
  VERIDED_TRY(consumer, required_text(now, "consumer"));
  return Array{Value("GROUP"), std::move(*group),  std::move(*consumer), Value("COUNT"),
               now.value("count"), Value("STREAMS"), std::move(stream),    Value(">")};
}

// Pairs the command's name with its arguments, or returns the first error met while building them.
// `stream` is moved into exactly one argument list, since a single case runs per call.
Result<std::pair<std::string, Array>, NodeError> stream_command(RedisStreamOperation operation,
                                                                const settings::Values& now, const ValueMap& inputs,
                                                                Value stream) {
  switch (operation) {
    case RedisStreamOperation::Add: {
      VERIDED_TRY(args, add_args(inputs, std::move(stream)));
      return std::pair{std::string("XADD"), std::move(*args)};
    }
    case RedisStreamOperation::CreateGroup: {
      VERIDED_TRY(group, required_text(now, "group"));
      // The "0" starts the group at the beginning of the stream, so entries added before the group
      // existed are still delivered to it.
      return std::pair{std::string("XGROUP"), Array{Value("CREATE"), std::move(stream), std::move(*group), Value("0")}};
    }
    case RedisStreamOperation::ReadGroup: {
      VERIDED_TRY(args, read_group_args(now, std::move(stream)));
      return std::pair{std::string("XREADGROUP"), std::move(*args)};
    }
    // Leaves the switch for the return below it, which therefore serves reads alone; a new
    // operation needs a case of its own or it would be run as a read.
    case RedisStreamOperation::Read:
      break;
  }
  // The ID "0" means after the very beginning, and no position is kept between runs: each run
  // reads again from the first entry, up to COUNT of them. By default that is COUNT 10 STREAMS s
  // 0.
  return std::pair{std::string("XREAD"),
                   Array{Value("COUNT"), now.value("count"), Value("STREAMS"), std::move(stream), Value("0")}};
}

// The operation comes from `made`, fixed at creation; the stream, group, consumer and count come
// from `now`, and the entries from the raw inputs. Holding `backend` by value keeps the store
// alive until the awaited command ends.
async::Task<workflow::NodeResult> run_stream_operation(Backend backend, const settings::Values& made,
                                                       settings::Values now, ValueMap inputs) {
  if (!now.has("stream")) co_return std::unexpected(NodeError::missing_input("stream"));
  // The index needs no range check as long as the table has one entry for each declared word,
  // since other words are refused at creation.
  const RedisStreamOperation operation = kOperationOfWord[made.word("operation")];
  // A failed build returns here, so the store sees only complete commands.
  VERIDED_CO_TRY(command, stream_command(operation, now, inputs, now.value("stream")));
  co_return co_await run_redis_command(*backend, std::move(command->first), std::move(command->second));
}

}  // namespace

std::unique_ptr<catalogue::Factory> stream_node_factory(Backend backend) {
  return builtin::declared_function_factory(catalogue::row(kStreamNode, kCategory), stream_settings(), &stream_outputs,
                                            &run_stream_operation, std::move(backend));
}

}  // namespace verided::nodes::redis
