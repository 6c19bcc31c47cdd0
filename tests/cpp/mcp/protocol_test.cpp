// McpError texts and JSON-RPC objects, version negotiation, resource URI redaction, and the
// JSON-RPC records read strictly.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/records.hpp"

namespace verided::mcp {
namespace {

using core::json::Json;

// Pairs one error with its two outward texts: the display form for people and the JSON-RPC object
// for the peer. The code is held apart from the wire text so that a wrong number fails by itself,
// labelled with the display text.
struct ErrorCase {
  McpError error;
  std::string display;
  std::int32_t code;
  std::string wire;  // the JSON-RPC error object as written
};

TEST(McpErrorTest, DisplayAndJsonRpcFormsFollowTheVariant) {
  // Some variants merge on the wire. A connection error is written with the "transport: " prefix
  // and -32603 exactly like a transport error, so only the display form tells the two apart. The
  // timeout built from (1, 500000000) takes seconds and nanoseconds, which gives 1.5s, while
  // timeout(1500) stays in whole milliseconds. The resource case holds user info, a query and a
  // fragment, to show that both forms are redacted.
  const std::vector<ErrorCase> cases{
      {McpError::transport("t"), "MCP transport error: t", -32603, R"({"code":-32603,"message":"transport: t"})"},
      {McpError::connection("c"), "MCP connection error: c", -32603, R"({"code":-32603,"message":"transport: c"})"},
      {McpError::protocol_error("p"), "MCP protocol error: p", -32602, R"({"code":-32602,"message":"p"})"},
      {McpError::http(404, "gone"), "MCP HTTP error: status=404 gone", -32603,
       R"({"code":-32603,"message":"transport: HTTP 404: gone"})"},
      {McpError::serialization_error("bad"), "MCP serialization error: bad", -32700,
       R"({"code":-32700,"message":"Parse error","data":"bad"})"},
      {McpError::json_rpc(-32601, "nope"), "MCP JSON-RPC error: code=-32601 message=nope", -32601,
       R"({"code":-32601,"message":"nope"})"},
      {McpError::tool_not_found("x: y"), "MCP tool not found: x: y", -32602,
       R"({"code":-32602,"message":"tool not found: x: y"})"},
      {McpError::tool_invalid_params("x: y"), "MCP tool invalid params: x: y", -32602,
       R"({"code":-32602,"message":"invalid params: x: y"})"},
      {McpError::tool_execution("boom"), "MCP tool execution error: boom", -32000,
       R"({"code":-32000,"message":"tool execution error: boom"})"},
      {McpError::timeout(1500), "MCP operation timed out after 1500ms", -32603,
       R"({"code":-32603,"message":"timed out after 1500ms"})"},
      {McpError::timeout_duration(1, 500000000), "MCP operation timed out after 1.5s", -32603,
       R"({"code":-32603,"message":"timed out after 1.5s"})"},
      {McpError::not_connected(), "MCP client is not connected", -32603,
       R"({"code":-32603,"message":"client not connected"})"},
      {McpError::transport_rebound(3),
       "MCP elicitation transport rebound; 3 pending request(s) failed \u2014 caller must re-issue", -32002,
       R"({"code":-32002,"message":"elicitation transport rebound; 3 request(s) failed","data":{"pendingCount":3}})"},
      {McpError::unsupported_protocol_version("1.0", {"2026-07-28"}),
       R"(MCP unsupported protocol version: requested 1.0 (supported: ["2026-07-28"]))", -32022,
       R"({"code":-32022,"message":"Unsupported protocol version","data":{"requested":"1.0","supported":["2026-07-28"]}})"},
      {McpError::resource_not_found("https://u:p@h:8/a?q=1#f"),
       "resource not found: https://h:8/a?[redacted]#[redacted]", -32602,
       R"({"code":-32602,"message":"resource not found: https://h:8/a?[redacted]#[redacted]"})"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    // The conversion and the encoding are separate steps: to_jsonrpc_error picks the code, message
    // and optional data, and encode_error turns them into text. Checking the code between them
    // shows which step broke.
    const JsonRpcError wire = c.error.to_jsonrpc_error();
    EXPECT_EQ(wire.code, c.code) << c.display;
    EXPECT_EQ(encode_error(wire), c.wire);
  }
}

// The label is coarser than the variant. A JSON-RPC error and a missing resource both fall under
// "other", so code that reads labels cannot tell those two apart.
TEST(McpErrorTest, KindLabelsGroupTheVariants) {
  EXPECT_EQ(McpError::transport("").kind_label(), "transport");
  EXPECT_EQ(McpError::connection("").kind_label(), "connection");
  EXPECT_EQ(McpError::protocol("").kind_label(), "protocol");
  EXPECT_EQ(McpError::http(500, "").kind_label(), "http_status");
  EXPECT_EQ(McpError::timeout(1).kind_label(), "timeout");
  EXPECT_EQ(McpError::json_rpc(1, "").kind_label(), "other");
  EXPECT_EQ(McpError::resource_not_found("").kind_label(), "other");
}

TEST(McpErrorTest, ResourceUriRedaction) {
  // An empty authority, as in the three slashes here, is left as it stands, since the URI has no
  // user info, query or fragment to remove.
  EXPECT_EQ(redact_resource_uri("file:///etc/hosts"), "file:///etc/hosts");
  // User info is cut through the last "@" before the path. Cutting at the first one would leave
  // "b@host/path" and let part of the credentials through. No scheme is needed for this to work.
  EXPECT_EQ(redact_resource_uri("a@b@host/path"), "host/path");
  // A "?" after "#" belongs to the fragment, so one marker replaces all of "frag?x" and no query
  // marker is added.
  EXPECT_EQ(redact_resource_uri("x://h/p#frag?x"), "x://h/p#[redacted]");
}

TEST(VersionNegotiationTest, AcceptsDefaultsOrOffersTheLatest) {
  using O = VersionNegotiation::Outcome;
  // A client that names no version is told apart from one that names an unknown version: the first
  // is Defaulted, the second Unsupported.
  EXPECT_EQ(negotiate_protocol_version(std::nullopt).outcome, O::Defaulted);
  auto accepted = negotiate_protocol_version("2025-06-18");
  EXPECT_EQ(accepted.outcome, O::Accepted);
  EXPECT_EQ(accepted.version, "2025-06-18");
  // The comparison is exact. The trailing space makes a known version unknown, and an empty string
  // counts as a version that was named, so it is not treated like an absent one. "2026-07-28" is
  // refused here as well, although other messages carry it in their own per-request declaration.
  for (std::string_view other : {"2026-07-28", "2025-11-25 ", ""}) {
    auto n = negotiate_protocol_version(other);
    EXPECT_EQ(n.outcome, O::Unsupported);
    // An unsupported outcome still carries a version, the one to offer back in place of the one
    // asked for.
    EXPECT_EQ(n.version, "2025-11-25");
  }
}

TEST(JsonRpcTest, ResponsesAreReadStrictly) {
  struct Case {
    // The raw reply is kept as text because repeated keys and number forms such as 7.0 have to
    // reach the decoder as written.
    std::string text;
    std::string error_part;  // empty: accepted
  };
  // The jsonrpc member must be present, but its value is not compared, so "1.0" is accepted. Ids
  // must be strings or 64-bit signed integers: 9223372036854775808 is 2^63, one more than the
  // largest. Error codes are 32-bit, so 4294967296, which is 2^32, is out of range, and -32601.0
  // has the wrong type despite its whole value. Whitespace after the object is allowed, any other
  // character is not.
  const std::vector<Case> cases{
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", ""},
      {R"({"jsonrpc":"1.0","id":1,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"extra":1})", "unknown field `extra`"},
      {R"({"id":1,"result":{}})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0"})", "duplicate field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":7.0})", "data did not match any variant of untagged enum JsonRpcId"},
      {R"({"jsonrpc":"2.0","id":true})", "data did not match any variant of untagged enum JsonRpcId"},
      {R"({"jsonrpc":"2.0","id":9223372036854775808})", "data did not match any variant of untagged enum JsonRpcId"},
      {R"({"jsonrpc":"2.0","error":{"code":-32601.0,"message":"x"}})", "invalid type"},
      {R"({"jsonrpc":"2.0","error":{"code":4294967296,"message":"x"}})", "invalid value"},
      {R"({"jsonrpc":"2.0","error":{"code":1,"message":"x","more":1}})", "unknown field `more`"},
      {R"({"jsonrpc":"2.0","id":1,"result":{}}x)", "trailing characters"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}} \n", ""},
  };
  for (const Case& c : cases) {
    auto read = decode_response(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << (read ? "" : read.error().to_string());
    } else {
      // This has to stop the test, because the next line reads error(), which may be called only
      // on a failed result.
      ASSERT_FALSE(read.has_value()) << c.text;
      // A substring is enough, so the decoder may add a position or other detail around the
      // expected words.
      EXPECT_NE(read.error().to_string().find(c.error_part), std::string::npos) << read.error().to_string();
    }
  }
}

TEST(JsonRpcTest, NullMembersReadAsAbsentAndIdsKeepTheirForm) {
  auto r = decode_response(R"({"jsonrpc":"2.0","id":null,"result":null,"error":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->id || r->result || r->error);
  // Null and absent look the same once read, but they are written differently: a missing id comes
  // out as null, while a missing result or error is left out.
  EXPECT_EQ(encode_response(*r), R"({"jsonrpc":"2.0","id":null})");
  auto text_id = decode_response(R"({"jsonrpc":"2.0","id":"7","result":1})");
  ASSERT_TRUE(text_id.has_value());
  // The string "7" must not turn into the number 7, since a reply is matched to its request by an
  // id of the same type.
  EXPECT_EQ(*text_id->id, JsonRpcId(std::string("7")));
  auto negative = decode_response(R"({"jsonrpc":"2.0","id":-7,"error":{"code":-32601,"message":"x","data":null}})");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(*negative->id, JsonRpcId(std::int64_t{-7}));
  // A null data member was read as absent, so writing the error again drops it instead of echoing
  // null.
  EXPECT_EQ(encode_error(*negative->error), R"({"code":-32601,"message":"x"})");
}

TEST(JsonRpcTest, RequestsAndInitializeParamsAreWrittenInOrder) {
  // With neither params nor id the request is a notification, and both members are left out rather
  // than written as null.
  EXPECT_EQ(encode_request({"notifications/initialized", std::nullopt, std::nullopt}),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The top level keeps a fixed order with the id last, while the keys inside params come out
  // sorted: capabilities, clientInfo, protocolVersion. The text below depends on both.
  Json params = initialize_params(kLatestProtocolVersion, Json(core::json::JsonObject{}), kClientName, kClientVersion);
  EXPECT_EQ(encode_request({"initialize", params, JsonRpcId(std::int64_t{3})}),
            R"({"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"verided-mcp","version":"4.47.2"},"protocolVersion":"2025-11-25"},"id":3})");
}

TEST(CapabilitiesTest, ValueFormReadsAliasesAndMarkers) {
  // Works on an already parsed value. The inner value() expects valid JSON, so a typing error in a
  // test text shows up as a parse failure and not as a refused capability.
  auto read = [](std::string_view text) { return ServerCapabilities::from_json(core::json::parse(text).value()); };
  // Null means not offered, the contents of the logging object are not examined, and the unknown
  // "sampling" member is passed over without an error.
  auto caps = read(R"({"tools":null,"logging":{"level":"debug"},"resources":{"subscribe":true},"sampling":1})");
  ASSERT_TRUE(caps.has_value());
  EXPECT_FALSE(caps->tools.has_value());
  EXPECT_TRUE(caps->logging);
  // The fields are listChanged, then subscribe. The text gives only subscribe, so listChanged
  // falls back to false.
  EXPECT_EQ(caps->resources, (ResourcesCapability{false, true}));
  EXPECT_EQ(read(R"({"tools":{"list_changed":true}})")->tools->list_changed, true);
  // Writing fills in the default, so an empty tools object comes back with an explicit listChanged
  // of false.
  EXPECT_EQ(read(R"({"tools":{}})")->to_json().dump(), R"({"tools":{"listChanged":false}})");
  // A marker has no content, so an empty array serves as well as an empty object.
  EXPECT_TRUE(read(R"({"elicitation":[]})")->elicitation);
  // Giving both spellings of one field is a conflict even though their keys differ. A marker array
  // must be empty, a marker cannot be a plain boolean, and null is not accepted for a flag inside
  // a capability, unlike null for the capability itself.
  for (std::string_view bad : {R"({"tools":{"listChanged":true,"list_changed":false}})", R"({"elicitation":[1]})",
                               R"({"elicitation":true})", R"({"tools":{"listChanged":null}})"})
    EXPECT_FALSE(read(bad).has_value()) << bad;
}

TEST(CapabilitiesTest, TextFormInDeclarationOrderAndPositionalArrays) {
  ServerCapabilities caps;
  EXPECT_EQ(caps.to_json_text(), "{}");
  caps.tools = ListChanged{false};
  caps.resources = ResourcesCapability{false, true};
  // The text form follows declaration order, with tools before resources, where sorted keys would
  // put resources first.
  EXPECT_EQ(caps.to_json_text(), R"({"tools":{"listChanged":false},"resources":{"listChanged":false,"subscribe":true}})");
  caps.elicitation = caps.logging = true;
  EXPECT_EQ(caps.to_json_text(),
            R"({"tools":{"listChanged":false},"resources":{"listChanged":false,"subscribe":true},"logging":{},)"
            R"("elicitation":{}})");

  auto read = [](std::string_view text) { return ServerCapabilities::from_json(core::json::parse(text).value()); };
  // Elements are taken by position: tools, resources, prompts, logging, and then the two that are
  // missing. Null leaves prompts absent, the empty array in fourth place switches logging on, and
  // positions beyond the end keep their defaults.
  auto positional = read(R"([[true],[false,true],null,[]])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->tools, ListChanged{true});
  EXPECT_EQ(positional->resources, (ResourcesCapability{false, true}));
  EXPECT_FALSE(positional->prompts.has_value());
  EXPECT_TRUE(positional->logging);
  EXPECT_FALSE(positional->completions);
  // A short array is filled with defaults but a long one is refused, even when the surplus
  // elements are null. The nested structures follow the same rule.
  EXPECT_EQ(read("[null,null,null,null,null,null,null]").error(),
            "invalid length 7, expected struct ServerCapabilities with 6 elements");
  EXPECT_EQ(read("[[true,false]]").error(), "invalid length 2, expected struct ToolsCapability with 1 element");
  EXPECT_EQ(read("[[]]")->tools, ListChanged{false});
}

TEST(CapabilitiesTest, TextReaderRefusesRepeatedKeys) {
  EXPECT_EQ(ServerCapabilities::from_json_text(R"({"tools":{"listChanged":true}})")->tools, ListChanged{true});
  EXPECT_EQ(ServerCapabilities::from_json_text("{}").value(), ServerCapabilities{});
  // The repeats sit at three depths: a capability, a field in one, and a key inside the logging
  // marker. The last shows that content which is otherwise ignored is still checked for
  // duplicates.
  for (std::string_view bad : {R"({"tools":{},"tools":{}})", R"({"resources":{"subscribe":true,"subscribe":false}})",
                               R"({"logging":{"a":1,"a":2}})"}) {
    auto read = ServerCapabilities::from_json_text(bad);
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_NE(read.error().find("duplicate field"), std::string::npos) << read.error();
    // The text reader knows where it stopped and says so, which helps when a peer sends a bad
    // message.
    EXPECT_NE(read.error().find("line 1"), std::string::npos) << read.error();
  }
  EXPECT_FALSE(ServerCapabilities::from_json_text("null").has_value());
  EXPECT_FALSE(ServerCapabilities::from_json_text("{").has_value());
}

TEST(RecordTextTest, ToolResourceAndServerRoundTrip) {
  // The empty description is left out of the text, while the empty schema object is kept.
  McpToolInfo tool{"t", "", Json(core::json::JsonObject{})};
  EXPECT_EQ(tool.to_json_text(), R"({"name":"t","inputSchema":{}})");
  auto bare = McpToolInfo::from_json_text(R"({"name":"t"})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->to_json_text(), R"({"name":"t","inputSchema":null})");
  // A schema that was never given reads as null, which is not the same as an empty object, so the
  // two tools must compare unequal.
  EXPECT_FALSE(*bare == tool);
  auto schema = McpToolInfo::from_json_text(R"({"name":"t","description":"d","input_schema":{"b":1,"a":1.0}})");
  ASSERT_TRUE(schema.has_value()) << schema.error();
  // The alias input_schema is accepted on reading and written back as inputSchema. Keys inside the
  // schema come out sorted, and 1.0 stays 1.0 instead of shrinking to 1.
  EXPECT_EQ(schema->to_json_text(), R"({"name":"t","description":"d","inputSchema":{"a":1.0,"b":1}})");
  EXPECT_EQ(McpToolInfo::from_json_text(schema->to_json_text()).value(), *schema);

  McpResourceInfo resource{"u", "n", std::nullopt, "text/plain"};
  // The unset third field is omitted, yet reading the text back must give an equal record.
  EXPECT_EQ(resource.to_json_text(), R"({"uri":"u","name":"n","mimeType":"text/plain"})");
  EXPECT_EQ(McpResourceInfo::from_json_text(resource.to_json_text()).value(), resource);

  ServerInfo server{"s", "1", {}};
  EXPECT_EQ(server.to_json_text(), R"({"name":"s","version":"1","capabilities":{}})");
  server.capabilities.logging = true;
  EXPECT_EQ(ServerInfo::from_json_text(server.to_json_text()).value(), server);
  // Leaving capabilities out means none are offered, but an explicit null is an error, as the next
  // case shows. A missing version has no such default.
  EXPECT_EQ(ServerInfo::from_json_text(R"({"name":"s","version":"1"})")->capabilities, ServerCapabilities{});
  auto null_caps = ServerInfo::from_json_text(R"({"name":"s","version":"1","capabilities":null})");
  ASSERT_FALSE(null_caps.has_value());
  EXPECT_EQ(null_caps.error(), "invalid type: null, expected struct ServerCapabilities");
  EXPECT_EQ(ServerInfo::from_json_text(R"({"name":"s"})").error(), "missing field `version`");
  EXPECT_NE(ServerInfo::from_json_text(R"({"name":"s","name":"t","version":"1"})").error().find("duplicate field"),
            std::string::npos);
}

}  // namespace
}  // namespace verided::mcp
