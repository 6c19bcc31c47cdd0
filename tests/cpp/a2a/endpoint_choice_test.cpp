/*
 * Exercises how a client picks the URL to call from the interfaces an agent card declares. Each
 * test builds a card from short tuples, passes it to choose_rpc_endpoint with a client version and
 * a flag admitting internal hosts, and checks the URL or the error. Selection goes by binding
 * first and version second; the chosen URL is then checked for syntax, scheme and host. The last
 * test reaches the same decision through A2AClient and its options.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "a2a/client.hpp"
#include "a2a/endpoint.hpp"

namespace verided::a2a {
namespace {

using Iface = std::pair<std::string, std::pair<std::string, std::string>>;  // binding, (version, url)

AgentCard card_with(const std::vector<Iface>& interfaces) {
  AgentCard card;
  card.name = "agent";
  for (const auto& [binding, rest] : interfaces) {
    // AgentInterface takes the URL first, then binding, then version, whereas Iface holds binding,
    // version, URL; hence the swapped order of rest.second and rest.first.
    card.supported_interfaces.push_back(AgentInterface{rest.second, binding, rest.first, std::nullopt});
  }
  return card;
}

TEST(A2AEndpointChoice, PrefersTheClientVersionThenTheFirstCandidate) {
  struct Case {
    std::vector<Iface> interfaces;
    std::string expected;
  };
  // In the first row the GRPC entry is passed over despite its version, and 1.0 beats the earlier
  // 0.3 entry. In the second neither version matches 1.0, so the first JSONRPC entry is taken.
  // Binding names match in any letter case, and the URL comes back exactly as declared, with
  // capitals, user part, query and fragment intact.
  const std::vector<Case> cases{
      {{{"GRPC", {"1.0", "https://g.example/"}},
        {"JSONRPC", {"0.3", "https://old.example/"}},
        {"JSONRPC", {"1.0", "https://new.example/"}}},
       "https://new.example/"},
      {{{"jsonrpc", {"0.3", "https://first.example/"}}, {"JSONRPC", {"0.3", "https://second.example/"}}},
       "https://first.example/"},
      {{{"JsonRpc", {"1.0.0", "HTTPS://Caps.example/x"}}}, "HTTPS://Caps.example/x"},
      {{{"JSONRPC", {"1.0", "https://u:p@other.example:8443/a?q#f"}}}, "https://u:p@other.example:8443/a?q#f"},
      {{{"JSONRPC", {"1.0", "https://resolves-private.example/"}}}, "https://resolves-private.example/"},
  };
  for (const auto& c : cases) {
    auto got = choose_rpc_endpoint(card_with(c.interfaces), "1.0", false);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(A2AEndpointChoice, RefusalsNameTheFault) {
  struct Case {
    std::vector<Iface> interfaces;
    A2AErrorCode code;
    std::string message;
    bool policy_denied;
  };
  // Binding names are neither trimmed nor freed of hyphens, so "JSONRPC " and "JSON-RPC" do not
  // match, and the message lists them in card order. In the "/rpc" row the 1.0 entry is chosen and
  // then fails to parse; the usable 0.3 entry after it is not tried as a fallback.
  const std::vector<Case> cases{
      {{}, A2AErrorCode::UnsupportedOperation, "agent card declares no JSONRPC interface (bindings present: none)",
       false},
      {{{"GRPC", {"1.0", "x"}}, {"HTTP+JSON", {"1.0", "y"}}},
       A2AErrorCode::UnsupportedOperation,
       "agent card declares no JSONRPC interface (bindings present: GRPC, HTTP+JSON)",
       false},
      {{{"JSON-RPC", {"1.0", "x"}}, {"JSONRPC ", {"1.0", "y"}}},
       A2AErrorCode::UnsupportedOperation,
       "agent card declares no JSONRPC interface (bindings present: JSON-RPC, JSONRPC )",
       false},
      {{{"JSONRPC", {"1.0", "/rpc"}}, {"JSONRPC", {"0.3", "https://good.example/"}}},
       A2AErrorCode::InvalidAgentResponse,
       "agent card declares an unparseable endpoint URL '/rpc': relative URL without a base",
       false},
      {{{"JSONRPC", {"1.0", "ftp://files.example/"}}},
       A2AErrorCode::InvalidAgentResponse,
       "agent card declares endpoint scheme 'ftp', which this binding cannot request",
       false},
  };
  for (const auto& c : cases) {
    auto got = choose_rpc_endpoint(card_with(c.interfaces), "1.0", false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    // These refusals carry the error info alone; a refusal for an internal host adds a second
    // detail.
    ASSERT_EQ(got.error().details.size(), 1u) << c.message;
    EXPECT_EQ(got.error().details[0].type_url, kErrorInfoType);
  }
}

TEST(A2AEndpointChoice, InternalHostsAreRefusedUnlessAdmitted) {
  // Pairs a URL with the host text expected in the message: the port is dropped, IPv6 brackets
  // stay, letters are lowered and a trailing dot is kept, so LOCALHOST. becomes "localhost.". The
  // addresses cover private, loopback and link-local ranges, and names under localhost count as
  // internal too.
  const std::vector<std::pair<std::string, std::string>> hosts{
      {"http://10.0.0.5/rpc", "10.0.0.5"},
      {"http://127.0.0.1:9/rpc", "127.0.0.1"},
      {"http://[::1]/rpc", "[::1]"},
      {"http://169.254.169.254/latest", "169.254.169.254"},
      {"http://localhost/rpc", "localhost"},
      {"http://LOCALHOST./rpc", "localhost."},
      {"http://agent.localhost/rpc", "agent.localhost"},
  };
  for (const auto& [url, host] : hosts) {
    const AgentCard card = card_with({{"JSONRPC", {"1.0", url}}});
    auto refused = choose_rpc_endpoint(card, "1.0", false);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().code, A2AErrorCode::InvalidAgentResponse);
    EXPECT_TRUE(refused.error().message.starts_with("agent card declares endpoint host '" + host + "', which is internal"))
        << refused.error().message;
    ASSERT_EQ(refused.error().details.size(), 2u);
    // The second detail is what lets a caller tell a policy refusal from a malformed card, since
    // both share the code InvalidAgentResponse.
    auto kind = client_failure_kind(refused.error());
    ASSERT_TRUE(kind.present);
    EXPECT_EQ(kind.kind, ClientFailureKind::PolicyDenied);

    // The same card passes once the flag is set, so the host alone caused the refusal. The URL
    // returned is the declared one, not the lowered form used in the message.
    auto admitted = choose_rpc_endpoint(card, "1.0", true);
    ASSERT_TRUE(admitted) << url;
    EXPECT_EQ(*admitted, url);
  }
}

// A default client refuses the loopback URL, and setting the option admits it, so the flag must be
// passed on from ClientOptions.
TEST(A2AEndpointChoice, ClientReadsItsOwnSetting) {
  const AgentCard card = card_with({{"JSONRPC", {"1.0", "http://127.0.0.1:1/rpc"}}});
  EXPECT_FALSE(A2AClient().rpc_endpoint(card));
  ClientOptions options;
  options.allow_private_card_endpoints = true;
  EXPECT_TRUE(A2AClient(std::move(options)).rpc_endpoint(card));
}

}  // namespace
}  // namespace verided::a2a
