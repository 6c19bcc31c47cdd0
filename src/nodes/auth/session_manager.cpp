// SessionManagerNode: in-memory login sessions (create, validate, refresh, revoke) in a
// table that belongs to the node instance. Each execution holds its own reference to the
// table, so the table outlives the node until its last execution ends. The table's lock
// is held only for the one map operation, never across a suspension. Tokens are compared
// in constant time. Expired sessions stay until revoked; a session is refreshed by its id
// alone, while validation needs the token.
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
#include "nodes/node_settings.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using K = workflow::ParamType::Kind;

constexpr std::string_view kSessionTypeName = "SessionManagerNode";
constexpr std::int64_t kDefaultTtl = 3600;

enum class SessionMode { Create, Validate, Refresh, Revoke };

const workflow::NodeSettings& session_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "mode",
       .kind = SettingKind::Word,
       .description = "Operation: 'create', 'validate', 'refresh', 'revoke'",
       .required = true,
       .words = {"create", "validate", "refresh", "revoke"}},
      {.key = "user_id", .kind = SettingKind::Text, .description = "User ID for session creation"},
      {.key = "metadata", .kind = SettingKind::Object, .description = "Session metadata"},
      {.key = "ttl_seconds", .kind = SettingKind::Integer, .description = "Session TTL in seconds (default 3600)",
       .default_value = Value(kDefaultTtl)},
      {.key = "session_id", .kind = SettingKind::Text, .description = "Session ID for validate/refresh/revoke"},
      {.key = "token", .kind = SettingKind::Text, .description = "Session token for validation"},
  }};
  return declared;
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

NodeResult create_session(SessionTable& table, const settings::Values& now, const ValueMap& in) {
  VERIDED_TRY(user_id, required_text(now, "user_id"));
  const std::int64_t ttl = now.integer("ttl_seconds");
  const ValueMap* meta = node_config::find_object(in, "metadata");
  ValueMap metadata = meta != nullptr ? *meta : ValueMap{};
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

NodeResult validate_session(const SessionTable& table, const settings::Values& now) {
  VERIDED_TRY(id, required_text(now, "session_id"));
  VERIDED_TRY(token, required_text(now, "token"));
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

NodeResult refresh_session(SessionTable& table, const settings::Values& given) {
  VERIDED_TRY(id, required_text(given, "session_id"));
  const std::int64_t ttl = given.integer("ttl_seconds");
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

NodeResult revoke_session(SessionTable& table, const settings::Values& now) {
  VERIDED_TRY(id, required_text(now, "session_id"));
  std::unique_lock lock(table.mu);
  const bool removed = table.sessions.erase(*id) > 0;
  return ValueMap{{"revoked", Value(removed)}};
}

NodeResult run_mode(SessionTable& table, const settings::Values& now, const ValueMap& in) {
  switch (static_cast<SessionMode>(now.word("mode"))) {
    case SessionMode::Create: return create_session(table, now, in);
    case SessionMode::Validate: return validate_session(table, now);
    case SessionMode::Refresh: return refresh_session(table, now);
    case SessionMode::Revoke: break;
  }
  return revoke_session(table, now);
}

async::Task<NodeResult> run_session(std::shared_ptr<SessionTable> table, ValueMap in) {
  VERIDED_CO_TRY(now, settings::read_when_run(session_settings(), in));
  co_return run_mode(*table, *now, in);
}

class SessionManagerNode final : public builtin::BuiltinNode {
 public:
  SessionManagerNode()
      : BuiltinNode(kSessionTypeName, workflow::declared_inputs(session_settings(), true),
                    session_outputs(Describe::Yes)),
        table_(std::make_shared<SessionTable>()) {}

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    return run_session(table_, std::move(in));
  }

 private:
  std::shared_ptr<SessionTable> table_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> session_manager_factory() {
  // The catalogue lists `session_id`, `valid`.
  const std::vector<workflow::ParamDef> all_outputs = session_outputs(Describe::No);
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kSessionTypeName, "auth"), {},
                                             {all_outputs[0], all_outputs[3]}),
                         session_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        if (auto made = settings::read_when_made(kSessionTypeName, session_settings(), config); !made)
          return std::unexpected(std::move(made).error());
        return std::make_unique<SessionManagerNode>();
      });
}

}  // namespace verided::nodes::auth
