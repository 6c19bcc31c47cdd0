// The JSON-RPC side of the agent-to-agent endpoint: the protocol's methods and versions, the
// checked request that a method handler receives, the reading of one request body with its
// protocol headers (content type, envelope, method, "A2A-Version"), and the identifier
// generator every service owns. Plain values and pure functions except the generator, whose
// counter is atomic; all safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/service.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"

namespace verided::a2a {

enum class A2AMethod : std::uint8_t {
  SendMessage,
  SendStreamingMessage,
  GetTask,
  ListTasks,
  CancelTask,
  SubscribeToTask,
  CreateTaskPushNotificationConfig,
  GetTaskPushNotificationConfig,
  ListTaskPushNotificationConfigs,
  DeleteTaskPushNotificationConfig,
  GetExtendedAgentCard,
};

std::string_view method_name(A2AMethod method);
// Exact, case-sensitive match of the whole name.
std::optional<A2AMethod> method_from_str(std::string_view name);

struct A2AVersion {
  std::uint32_t major = 1;
  std::uint32_t minor = 0;

  // "major.minor[.patch]", each an unsigned 32-bit decimal with an optional "+"; the patch
  // is read and dropped. The error is the reason text.
  static Result<A2AVersion, std::string> parse(std::string_view text);
  std::string text() const;
  friend bool operator==(const A2AVersion&, const A2AVersion&) = default;
};

inline constexpr A2AVersion kServedVersion{1, 0};

// The headers the endpoint reads, as the server's router fills them.
using A2AHeaders = A2aRequestMeta;

struct A2ARequest {
  A2AMethod method = A2AMethod::SendMessage;
  std::optional<mcp::JsonRpcId> id;  // none: answered with null
  core::json::Json params;           // null when the member is absent
  A2AVersion version = kServedVersion;
  std::vector<std::string> extensions;
  std::optional<std::string> authorization;
};

// A request refused while reading: the id to echo and the error.
struct RpcRefusal {
  std::optional<mcp::JsonRpcId> id;
  A2AError error;
};

Result<void, A2AError> check_content_type(const std::optional<std::string>& content_type);
Result<A2AVersion, A2AError> negotiate_version(const std::optional<std::string>& header);
std::vector<std::string> requested_extensions(const std::optional<std::string>& header);
// The id to echo: a text or a signed 64-bit integer member "id"; anything else is null.
std::optional<mcp::JsonRpcId> echo_id(const core::json::Json& body);
// The checks of one request body, in their fixed order; the first failure ends it.
Result<A2ARequest, RpcRefusal> parse_rpc_request(const core::json::Json& body, const A2AHeaders& headers);

mcp::JsonRpcResponse error_answer(std::optional<mcp::JsonRpcId> id, const A2AError& error);

// Fresh identifiers "{prefix}-{creation time in ns, hex}-{counter, hex}", never repeated by
// one generator.
class A2AIdGenerator {
 public:
  A2AIdGenerator();
  explicit A2AIdGenerator(unsigned __int128 start_nanos) : start_(start_nanos) {}
  std::string next_identifier(std::string_view prefix);

 private:
  unsigned __int128 start_;
  std::atomic<std::uint64_t> counter_{0};
};

}  // namespace verided::a2a
