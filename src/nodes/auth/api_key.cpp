// APIKeyAuthNode: whether a presented API key is the expected one, both reduced to BLAKE3
// digest texts and compared in constant time; the key's id and permissions pass through.
// Stateless; neither key nor digest reaches an output or a message.
#include "core/blake3.hpp"
#include "core/result_try.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

std::vector<workflow::ParamDef> api_key_inputs(Describe d) {
  return builtin::make_params(
      {{"api_key", K::String, true, std::nullopt, "The API key to validate"},
       {"expected_hash", K::String, false, std::nullopt, "Blake3 hash of the expected API key"},
       {"expected_key", K::String, false, std::nullopt, "Plaintext expected key (hashed internally for comparison)"},
       {"key_location", K::String, false, std::nullopt, "Key location: 'header' (default), 'query_param', 'bearer_token'"},
       {"header_name", K::String, false, std::nullopt, "Header name for key extraction (default: 'X-API-Key')"},
       {"key_id", K::String, false, std::nullopt, "Identifier for this API key"},
       {"permissions", ParamType::array_of(K::String), false, std::nullopt, "Permissions associated with this key"}},
      d);
}

std::vector<workflow::ParamDef> api_key_outputs(Describe d) {
  return builtin::make_params({{"valid", K::Boolean, false, std::nullopt, "Whether the API key is valid"},
                               {"key_id", K::String, false, std::nullopt, "Key identifier"},
                               {"permissions", ParamType::array_of(K::String), false, std::nullopt, "Associated permissions"}},
                              d);
}

async::Task<NodeResult> check_api_key(ValueMap in) {
  const auto api_key = opt_str(in, "api_key");
  if (!api_key) co_return std::unexpected(NodeError::missing_input("api_key"));
  static constexpr std::array<std::string_view, 3> kKeyLocations{"header", "query_param", "bearer_token"};
  VERIDED_CO_TRY(location, node_config::optional_word(in, "key_location", kKeyLocations));
  // A reference of another kind is refused, never passed over for the other one.
  VERIDED_CO_TRY(hash, node_config::optional_text(in, "expected_hash"));
  VERIDED_CO_TRY(key, node_config::optional_text(in, "expected_key"));
  std::string expected;
  if (*hash) {
    expected = std::move(**hash);
  } else if (*key) {
    expected = core::blake3_hex(**key);
  } else {
    co_return std::unexpected(NodeError::missing_input("expected_hash or expected_key"));
  }
  const bool valid = constant_time_equal(expected, core::blake3_hex(*api_key));
  ValueMap out{{"valid", Value(valid)}};
  if (const Value* id = in.find("key_id"); id != nullptr && id->is_string()) out.insert("key_id", *id);
  if (const Value* permissions = in.find("permissions")) out.insert("permissions", *permissions);
  co_return out;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> api_key_auth_factory() {
  return builtin::function_node_factory(catalogue::row("APIKeyAuthNode", "auth"),
                                        {api_key_inputs(Describe::No), api_key_outputs(Describe::No)},
                                        {api_key_inputs(Describe::Yes), api_key_outputs(Describe::Yes)}, &check_api_key);
}

}  // namespace verided::nodes::auth
