// APIKeyAuthNode: whether a presented API key is the expected one, both reduced to BLAKE3
// digest texts and compared in constant time; the key's id and permissions pass through.
// Stateless; neither key nor digest reaches an output or a message.
#include "core/blake3.hpp"
#include "core/result_try.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using workflow::ParamType;
using K = ParamType::Kind;

// Where the key came from and under which header are named, never acted on: the caller
// extracts the key and hands it over.
const workflow::NodeSettings& api_key_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "api_key", .kind = SettingKind::Text, .description = "The API key to validate", .required = true},
      {.key = "expected_hash", .kind = SettingKind::Text, .description = "Blake3 hash of the expected API key"},
      {.key = "expected_key",
       .kind = SettingKind::Text,
       .description = "Plaintext expected key (hashed internally for comparison)"},
      {.key = "key_location",
       .kind = SettingKind::Word,
       .description = "Key location: 'header' (default), 'query_param', 'bearer_token'",
       .words = {"header", "query_param", "bearer_token"}},
      {.key = "header_name",
       .kind = SettingKind::Text,
       .description = "Header name for key extraction (default: 'X-API-Key')"},
      {.key = "key_id", .kind = SettingKind::Text, .description = "Identifier for this API key"},
      {.key = "permissions", .kind = SettingKind::Texts, .description = "Permissions associated with this key"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> api_key_outputs(Describe d) {
  return builtin::make_params({{"valid", K::Boolean, false, std::nullopt, "Whether the API key is valid"},
                               {"key_id", K::String, false, std::nullopt, "Key identifier"},
                               {"permissions", ParamType::array_of(K::String), false, std::nullopt, "Associated permissions"}},
                              d);
}

// The digest the presented key must match: the given one, else that of the given key.
Result<std::string, NodeError> expected_digest(const settings::Values& now) {
  if (now.has("expected_hash")) return now.text("expected_hash").str();
  if (now.has("expected_key")) return core::blake3_hex(now.text("expected_key").view());
  return std::unexpected(NodeError::missing_input("expected_hash or expected_key"));
}

async::Task<NodeResult> check_api_key(const settings::Values&, settings::Values now, ValueMap) {
  VERIDED_CO_TRY(expected, expected_digest(now));
  const bool valid = constant_time_equal(*expected, core::blake3_hex(now.text("api_key").view()));
  ValueMap out{{"valid", Value(valid)}};
  for (const std::string_view key : {"key_id", "permissions"})
    if (now.has(key)) out.insert(core::SharedText(key), now.value(key));
  co_return out;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> api_key_auth_factory() {
  return builtin::declared_function_factory(catalogue::row("APIKeyAuthNode", "auth"), api_key_settings(),
                                            &api_key_outputs, &check_api_key);
}

}  // namespace verided::nodes::auth
