// SessionManagerNode: in-memory login sessions (create, validate, refresh, revoke) in a
// table that belongs to the node instance. Each execution holds its own reference to the
// table, so the table outlives the node until its last execution ends. The table's lock
// is held only for the one map operation, never across a suspension. Tokens are compared
// in constant time. Expired sessions stay until revoked; a session is refreshed by its id
// alone, while validation needs the token.
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "core/siphash.hpp"
#include "core/uuid.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kSessionTypeName = "SessionManagerNode";
constexpr std::int64_t kDefaultTtl = 3600;

std::vector<workflow::ParamDef> session_inputs(Describe d) {
  return builtin::make_params(
      {{"mode", K::String, true, std::nullopt, "Operation: 'create', 'validate', 'refresh', 'revoke'"},
       {"user_id", K::String, false, std::nullopt, "User ID for session creation"},
       {"metadata", K::Object, false, std::nullopt, "Session metadata"},
       {"ttl_seconds", K::Integer, false, std::nullopt, "Session TTL in seconds (default 3600)"},
       {"session_id", K::String, false, std::nullopt, "Session ID for validate/refresh/revoke"},
       {"token", K::String, false, std::nullopt, "Session token for validation"}},
      d);
}

std::vector<workflow::ParamDef> session_outputs(Describe d) {
  return builtin::make_params({{"session_id", K::String, false, std::nullopt, "Session identifier"},
                               {"token", K::String, false, std::nullopt, "Session token"},
                               {"expires_at", K::Integer, false, std::nullopt, "Session expiration timestamp"},
                               {"valid", K::Boolean, false, std::nullopt, "Whether the session is valid"},
                               {"user_id", K::String, false, std::nullopt, "User ID from the session"},
                               {"metadata", K::Object, false, std::nullopt, "Session metadata"},
                               {"revoked", K::Boolean, false, std::nullopt, "Whether the session was successfully revoked"}},
                              d);
}

struct SessionEntry {
  std::string user_id;
  std::string token;
  ValueMap metadata;
  std::int64_t expires_at;
};

// Keyed with a random key per table, so bucket placement cannot be predicted from ids.
struct KeyedHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const std::string& s) const { return core::siphash13(s, k0, k1); }
};

struct SessionTable {
  SessionTable() : sessions(0, random_key()) {}
  static KeyedHash random_key() {
    const std::string raw = random_bytes(16);
    KeyedHash h;
    std::memcpy(&h.k0, raw.data(), 8);
    std::memcpy(&h.k1, raw.data() + 8, 8);
    return h;
  }
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, SessionEntry, KeyedHash> sessions;
};

// now + ttl, or InvalidInput "ttl_seconds" when the expiry leaves the 64-bit range.
Result<std::int64_t, NodeError> expiry(std::int64_t now, std::int64_t ttl) {
  std::int64_t at = 0;
  if (__builtin_add_overflow(now, ttl, &at))
    return std::unexpected(NodeError::invalid_input("ttl_seconds", "a TTL whose expiry fits a signed 64-bit timestamp",
                                                    fmt::format("{}", ttl)));
  return at;
}

NodeResult create_session(SessionTable& table, const ValueMap& in) {
  auto user_id = opt_str(in, "user_id");
  if (!user_id) return std::unexpected(NodeError::missing_input("user_id"));
  VERIDED_TRY(ttl_given, node_config::integer_or(in, "ttl_seconds", kDefaultTtl));
  const std::int64_t ttl = *ttl_given;
  const Value* meta = in.find("metadata");
  ValueMap metadata = meta != nullptr && meta->is_object() ? *meta->if_object() : ValueMap{};
  std::string id = core::Uuid::new_v4().to_string();
  std::string token = random_urlsafe_token();
  VERIDED_TRY(expires_at, expiry(unix_seconds(), ttl));
  {
    std::unique_lock lock(table.mu);
    table.sessions.insert_or_assign(id, SessionEntry{*user_id, token, std::move(metadata), *expires_at});
  }
  return ValueMap{{"expires_at", Value(*expires_at)},
                  {"session_id", Value::from_string(std::move(id))},
                  {"token", Value::from_string(std::move(token))},
                  {"user_id", Value::from_string(std::move(*user_id))}};
}

NodeResult validate_session(const SessionTable& table, const ValueMap& in) {
  auto id = opt_str(in, "session_id");
  if (!id) return std::unexpected(NodeError::missing_input("session_id"));
  auto token = opt_str(in, "token");
  if (!token) return std::unexpected(NodeError::missing_input("token"));
  std::shared_lock lock(table.mu);
  const auto it = table.sessions.find(*id);
  if (it == table.sessions.end()) return ValueMap{{"valid", Value(false)}};
  const SessionEntry& entry = it->second;
  const bool token_ok = constant_time_equal(*token, entry.token);
  if (!token_ok || unix_seconds() >= entry.expires_at) return ValueMap{{"valid", Value(false)}};
  return ValueMap{{"expires_at", Value(entry.expires_at)},
                  {"metadata", Value(entry.metadata)},
                  {"user_id", Value(entry.user_id)},
                  {"valid", Value(true)}};
}

NodeResult refresh_session(SessionTable& table, const ValueMap& in) {
  auto id = opt_str(in, "session_id");
  if (!id) return std::unexpected(NodeError::missing_input("session_id"));
  VERIDED_TRY(ttl_given, node_config::integer_or(in, "ttl_seconds", kDefaultTtl));
  const std::int64_t ttl = *ttl_given;
  std::unique_lock lock(table.mu);
  const auto it = table.sessions.find(*id);
  if (it == table.sessions.end()) return ValueMap{{"valid", Value(false)}};
  const std::int64_t now = unix_seconds();
  if (now >= it->second.expires_at) return ValueMap{{"valid", Value(false)}};
  VERIDED_TRY(expires_at, expiry(now, ttl));
  it->second.expires_at = *expires_at;
  return ValueMap{{"expires_at", Value(*expires_at)},
                  {"session_id", Value::from_string(std::move(*id))},
                  {"valid", Value(true)}};
}

NodeResult revoke_session(SessionTable& table, const ValueMap& in) {
  auto id = opt_str(in, "session_id");
  if (!id) return std::unexpected(NodeError::missing_input("session_id"));
  std::unique_lock lock(table.mu);
  const bool removed = table.sessions.erase(*id) > 0;
  return ValueMap{{"revoked", Value(removed)}};
}

async::Task<NodeResult> run_session(std::shared_ptr<SessionTable> table, ValueMap in) {
  static constexpr std::array<std::string_view, 4> kSessionModes{"create", "validate", "refresh", "revoke"};
  VERIDED_CO_TRY(mode, node_config::required_word(in, "mode", kSessionModes));
  switch (*mode) {
    case 0: co_return create_session(*table, in);
    case 1: co_return validate_session(*table, in);
    case 2: co_return refresh_session(*table, in);
    default: co_return revoke_session(*table, in);
  }
}

class SessionManagerNode final : public builtin::BuiltinNode {
 public:
  SessionManagerNode()
      : BuiltinNode(kSessionTypeName, session_inputs(Describe::Yes), session_outputs(Describe::Yes)), table_(std::make_shared<SessionTable>()) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    return run_session(table_, std::move(in));
  }

 private:
  std::shared_ptr<SessionTable> table_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> session_manager_factory() {
  // The catalogue lists `mode`, `session_id`, `user_id`; `session_id`, `valid`.
  const std::vector<workflow::ParamDef> all_inputs = session_inputs(Describe::No);
  const std::vector<workflow::ParamDef> all_outputs = session_outputs(Describe::No);
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kSessionTypeName, "auth"), {all_inputs[0], all_inputs[4], all_inputs[1]},
                          {all_outputs[0], all_outputs[3]}),
      [](ValueMap) -> Result<std::unique_ptr<workflow::Node>, NodeError> { return std::make_unique<SessionManagerNode>(); });
}

}  // namespace verided::nodes::auth
