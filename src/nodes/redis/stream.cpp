// RedisStreamNode: one fixed stream operation against the registry's store (add, read from
// the start, create a group at the start, read a group's undelivered entries).
#include <array>

#include <limits>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/redis/internal/redis_common.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::redis {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kStreamNode = "RedisStreamNode";
constexpr std::int64_t kDefaultCount = 10;

enum class RedisStreamOperation { Add, Read, CreateGroup, ReadGroup };

// The registered record lists no default; a created node declares the count it falls back to.
std::optional<Value> count_default(builtin::Describe d) {
  if (d == builtin::Describe::No) return std::nullopt;
  return Value(kDefaultCount);
}

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> stream_ports(builtin::Describe d) {
  return {builtin::make_params(
              {{"entries", K::Any, false, std::nullopt, "Entries to add (Object of field-value pairs)"},
               {"group", K::String, false, std::nullopt, "Consumer group name"},
               {"consumer", K::String, false, std::nullopt, "Consumer name for read_group"},
               {"count", K::Integer, false, count_default(d), "Max entries to read (default: 10)"},
               {"stream", K::String, false, std::nullopt, "Stream name (overrides config)"}},
              d),
          builtin::make_params({{"result", K::Any, false, std::nullopt, "Stream entries, entry ID, or acknowledgment"}},
                               d)};
}

// Read unless set; an operation naming none of these ("xack") is refused rather than read.
Result<RedisStreamOperation, NodeError> operation_from_config(const ValueMap& config) {
  static constexpr std::array<std::string_view, 8> kOperations{"read",         "xread",         "add",        "xadd",
                                                               "create_group", "xgroup_create", "read_group", "xreadgroup"};
  static constexpr std::array<RedisStreamOperation, 8> kOperationOfWord{
      RedisStreamOperation::Read,        RedisStreamOperation::Read,        RedisStreamOperation::Add,
      RedisStreamOperation::Add,         RedisStreamOperation::CreateGroup, RedisStreamOperation::CreateGroup,
      RedisStreamOperation::ReadGroup,   RedisStreamOperation::ReadGroup};
  VERIDED_TRY(operation, node_config::word_or(config, "operation", kOperations, 0));
  return kOperationOfWord[*operation];
}

// The COUNT of a stream read: a non-negative Integer, 10 when absent or null. A negative
// or a count of another kind is refused, never sent on nor replaced by the default.
Result<Value, NodeError> count_input(const ValueMap& inputs) {
  VERIDED_TRY(count, node_config::bounded_count(inputs, "count", kDefaultCount, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return Value(static_cast<std::int64_t>(*count));
}

Result<std::string, NodeError> required_text(const ValueMap& inputs, std::string_view key) {
  auto text = string_at(inputs, key);
  if (!text) return std::unexpected(NodeError::missing_input(std::string(key)));
  return std::move(*text);
}

// XADD stream * field value ..., the fields in key order.
Result<Array, NodeError> add_args(const ValueMap& inputs, std::string stream) {
  const Value* entries = inputs.find("entries");
  if (entries == nullptr) return std::unexpected(NodeError::missing_input("entries"));
  if (!entries->is_object())
    return std::unexpected(NodeError::invalid_input("entries", "Object (field-value pairs)", debug_text(*entries)));
  if (entries->as_object().empty())
    return std::unexpected(NodeError::execution_failed("entries must contain at least one field-value pair"));
  Array args{Value(std::move(stream)), Value("*")};
  for (const auto& [field, value] : entries->as_object()) {
    args.emplace_back(field);
    args.push_back(value);
  }
  return args;
}

Result<Array, NodeError> read_group_args(const ValueMap& inputs, std::string stream) {
  VERIDED_TRY(group, required_text(inputs, "group"));
  VERIDED_TRY(consumer, required_text(inputs, "consumer"));
  VERIDED_TRY(count, count_input(inputs));
  return Array{Value("GROUP"), Value(std::move(*group)), Value(std::move(*consumer)), Value("COUNT"),
               std::move(*count), Value("STREAMS"), Value(std::move(stream)), Value(">")};
}

class RedisStreamNode final : public builtin::BuiltinNode {
 public:
  RedisStreamNode(RedisStreamOperation operation, std::optional<std::string> stream, Backend backend)
      : BuiltinNode(kStreamNode, stream_ports(builtin::Describe::Yes).first,
                    stream_ports(builtin::Describe::Yes).second),
        operation_(operation),
        stream_(std::move(stream)),
        backend_(std::move(backend)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(given_stream, node_config::optional_text(inputs, "stream"));
    std::optional<std::string> stream = std::move(*given_stream);
    if (!stream) stream = stream_;
    if (!stream) co_return std::unexpected(NodeError::missing_input("stream"));
    VERIDED_CO_TRY(command, build_command(inputs, std::move(*stream)));
    co_return co_await run_redis_command(*backend_, std::move(command->first), std::move(command->second));
  }

 private:
  Result<std::pair<std::string, Array>, NodeError> build_command(const ValueMap& inputs, std::string stream) const {
    switch (operation_) {
      case RedisStreamOperation::Add: {
        VERIDED_TRY(args, add_args(inputs, std::move(stream)));
        return std::pair{std::string("XADD"), std::move(*args)};
      }
      case RedisStreamOperation::CreateGroup: {
        VERIDED_TRY(group, required_text(inputs, "group"));
        return std::pair{std::string("XGROUP"),
                         Array{Value("CREATE"), Value(std::move(stream)), Value(std::move(*group)), Value("0")}};
      }
      case RedisStreamOperation::ReadGroup: {
        VERIDED_TRY(args, read_group_args(inputs, std::move(stream)));
        return std::pair{std::string("XREADGROUP"), std::move(*args)};
      }
      case RedisStreamOperation::Read:
        break;
    }
    VERIDED_TRY(count, count_input(inputs));
    return std::pair{std::string("XREAD"), Array{Value("COUNT"), std::move(*count), Value("STREAMS"),
                                                 Value(std::move(stream)), Value("0")}};
  }

  RedisStreamOperation operation_;
  std::optional<std::string> stream_;
  Backend backend_;
};

}  // namespace

std::unique_ptr<catalogue::Factory> stream_node_factory(Backend backend) {
  auto [inputs, outputs] = stream_ports(builtin::Describe::No);
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kStreamNode, kCategory), std::move(inputs), std::move(outputs)),
      [backend = std::move(backend)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(operation, operation_from_config(config));
        VERIDED_TRY(stream, node_config::optional_text(config, "stream"));
        return std::make_unique<RedisStreamNode>(*operation, std::move(*stream), backend);
      });
}

}  // namespace verided::nodes::redis
