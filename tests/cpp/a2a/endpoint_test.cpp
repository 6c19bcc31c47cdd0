/*
 * Checks the JSON-RPC endpoint as seen on the wire, by sending raw request bodies to a service and
 * comparing entire answers as text. Because the comparison is exact, member order and spacing in
 * the expected strings matter. The first table fixes which fault is reported when a request has
 * several, and later tests cover id echoing and nesting depth. The remaining tests call the
 * helpers behind those answers directly: version parsing, error details, parameter checks and
 * identifier generation.
 */
#include <gtest/gtest.h>

#include "a2a/rpc.hpp"
#include "a2a_service_support.hpp"

namespace verided::a2a {
namespace {

using core::json::Json;
using core::json::JsonObject;
using testing::call;
using testing::make_service;

// An unset version or content_type stands for an absent header, which is not the same as an empty
// one: the content type message reads '(absent)' in one case and '' in the other.
struct EndpointCase {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> content_type;
  std::string body;
  std::string answer;  // the whole wire answer
};

const std::string kInvalidRequestData =
    R"("data":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","reason":"INVALID_REQUEST"}])";

// Both id and message are pasted in as raw JSON text. A string id must bring its own quotes, as in
// "\"7\"", and quotes inside a message must already be escaped.
std::string refused(std::string id, int code, std::string reason, std::string message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"(","data":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","reason":")" +
         reason + R"("}]}})";
}

// The expected order is body syntax, content type, object shape, jsonrpc, then id and method, with
// the method name judged before the version. The id is echoed even when the content type is
// refused, so the body has been parsed by then.
TEST(A2aEndpoint, RefusalsInTheirOrder) {
  const std::string list = R"({"jsonrpc":"2.0","id":ID,"method":"ListTasks"})";
  // Replaces the upper-case ID placeholder; the search is case-sensitive, so the "id" key before
  // it is not hit. with_id("1") gives a complete ListTasks request, which leaves the headers or
  // trailing bytes as the fault.
  auto with_id = [&](std::string id) { return std::string(list).replace(list.find("ID"), 2, id); };
  // An absent or blank version is treated as 0.3, and 1.1.5 is reported as 1.1 because the patch
  // part is dropped. The batch row's mixed-case content type with a charset gets past the header
  // check and fails on the array body instead.
  const std::vector<EndpointCase> cases{
      {"not json", "1.0", "application/json", "{", refused("null", -32700, "PARSE_ERROR", "parse error")},
      {"trailing bytes", "1.0", "application/json", with_id("1") + " x",
       refused("null", -32700, "PARSE_ERROR", "parse error")},
      {"content type first", std::nullopt, "text/plain", R"({"id":7})",
       refused("7", -32600, "INVALID_REQUEST", "Content-Type must be application/json, got 'text/plain'")},
      {"absent content type", "1.0", std::nullopt, R"({"id":"7"})",
       refused("\"7\"", -32600, "INVALID_REQUEST", "Content-Type must be application/json, got '(absent)'")},
      {"empty content type", "1.0", "", "{}",
       refused("null", -32600, "INVALID_REQUEST", "Content-Type must be application/json, got ''")},
      {"batch", "1.0", "Application/JSON; charset=utf-8", "[]",
       refused("null", -32600, "INVALID_REQUEST", "request body must be a JSON object")},
      {"no jsonrpc", "1.0", "application/json", "{}",
       refused("null", -32600, "INVALID_REQUEST", "jsonrpc member is required")},
      {"numeric jsonrpc", "1.0", "application/json", R"({"jsonrpc":2.0,"id":-7})",
       refused("-7", -32600, "INVALID_REQUEST", "jsonrpc member is required")},
      {"jsonrpc with a space", "1.0", "application/json", R"({"jsonrpc":"2.0 ","id":1})",
       refused("1", -32600, "INVALID_REQUEST", R"(jsonrpc must be \"2.0\", got \"2.0 \")")},
      {"notification", "1.0", "application/json", R"({"jsonrpc":"2.0","method":"ListTasks"})",
       refused("null", -32600, "INVALID_REQUEST", "id member is required")},
      {"method not a string", "1.0", "application/json", R"({"jsonrpc":"2.0","id":1,"method":3})",
       refused("1", -32600, "INVALID_REQUEST", "method member is required and must be a string")},
      {"method before version", std::nullopt, "application/json", R"({"jsonrpc":"2.0","id":1,"method":"tasks/get"})",
       refused("1", -32601, "METHOD_NOT_FOUND", "'tasks/get' is not an A2A v1.0 method")},
      {"no version", std::nullopt, "application/json", with_id("1"),
       refused("1", -32009, "VERSION_NOT_SUPPORTED", "A2A-Version 0.3 is not served by this interface; supported: 1.0")},
      {"blank version", "   ", "application/json", with_id("1"),
       refused("1", -32009, "VERSION_NOT_SUPPORTED", "A2A-Version 0.3 is not served by this interface; supported: 1.0")},
      {"patch dropped", "1.1.5", "application/json", with_id("1"),
       refused("1", -32009, "VERSION_NOT_SUPPORTED", "A2A-Version 1.1 is not served by this interface; supported: 1.0")},
      {"malformed version", "1", "application/json", with_id("1"),
       refused("1", -32009, "VERSION_NOT_SUPPORTED", "malformed A2A-Version '1': minor is not a number")},
      {"not served", "1.0", "application/json", R"({"jsonrpc":"2.0","id":1,"method":"SendStreamingMessage"})",
       refused("1", -32004, "UNSUPPORTED_OPERATION",
               "SendStreamingMessage is not supported by this agent at A2A-Version 1.0")},
  };
  auto service = make_service(false);
  for (const auto& c : cases) {
    A2aRequestMeta meta{c.version, std::nullopt, c.content_type, std::nullopt};
    EXPECT_EQ(call(*service, c.body, std::nullopt, meta), c.answer) << c.name;
  }
}

TEST(A2aEndpoint, IdsThatAreNotEchoedStillRun) {
  auto service = make_service(false);
  const std::string ok_tail = R"(,"result":{"nextPageToken":"","pageSize":0,"tasks":[],"totalSize":0}})";
  // Each id is present, so the request is not refused as lacking one, but it cannot be echoed and
  // the answer carries null. 1.0 fails for being written as a fraction, and 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer holds.
  for (const std::string id : {"true", "1.5", "1.0", "9223372036854775808", "[1]"}) {
    EXPECT_EQ(call(*service, R"({"jsonrpc":"2.0","method":"ListTasks","id":)" + id + "}"),
              R"({"jsonrpc":"2.0","id":null)" + ok_tail)
        << id;
  }
  EXPECT_EQ(call(*service, R"({"jsonrpc":"2.0","method":"ListTasks","id":-7})"), R"({"jsonrpc":"2.0","id":-7)" + ok_tail);
}

TEST(A2aEndpoint, NestingBeyondTheLimitIsAParseError) {
  auto service = make_service(false);
  // The outer object plus 128 arrays makes 129 levels. The brackets balance, so depth is the sole
  // fault, and the id is answered as null although it comes before the deep part.
  const std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"ListTasks","params":)" + std::string(128, '[') +
                           std::string(128, ']') + "}";
  EXPECT_EQ(call(*service, deep), refused("null", -32700, "PARSE_ERROR", "parse error"));
}

TEST(A2aVersion, ReadingAndReasons) {
  // Surrounding spaces, plus signs and leading zeros are accepted, and a patch number is read but
  // does not affect the result.
  for (const std::string ok : {"1.0", " 1.0 ", "1.0.9", "+1.+0", "01.00"}) {
    EXPECT_EQ(*A2AVersion::parse(ok), (A2AVersion{1, 0})) << ok;
  }
  // For x.y.z every part is bad and the patch is the one reported. A missing minor gets the same
  // reason as an unreadable one, and 4294967296 is 2^32, one past the unsigned 32-bit range.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"1", "minor is not a number"},
      {"1.0.0.0", "more than three dot-separated components"},
      {"x.y.z", "patch component is not a number"},
      {"-1.0", "major is not a number"},
      {"v1.0", "major is not a number"},
      {"1.0-rc", "minor is not a number"},
      {"1.4294967296", "minor is not a number"},
  };
  for (const auto& [text, reason] : bad) EXPECT_EQ(A2AVersion::parse(text).error(), reason) << text;
  // Entries are split at commas and trimmed, and blank ones are dropped; order and repeats are
  // kept.
  EXPECT_EQ(requested_extensions(std::string("a, ,b ,a")), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(A2aErrors, DetailsOnTheWire) {
  EXPECT_EQ(mcp::encode_error(A2AError::from_code(A2AErrorCode::VersionNotSupported).to_jsonrpc()),
            R"({"code":-32009,"message":"requested A2A protocol version is not supported","data":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","reason":"VERSION_NOT_SUPPORTED"}]})");
  // A client failure detail is for local use and must not reach the wire. When it is the sole
  // detail, the data member disappears altogether instead of becoming an empty array.
  ErrorDetail client{std::string(kClientFailureType), {{"kind", Json("TIMED_OUT")}}};
  A2AError only_client{"x", {client}, A2AErrorCode::InternalError};
  EXPECT_EQ(mcp::encode_error(only_client.to_jsonrpc()), R"({"code":-32603,"message":"x"})");
  A2AError mixed = field_violations({{"f", "d"}});
  // Placed between the two details that field_violations creates, so the filter has to remove it
  // from the middle and keep the others in order.
  mixed.details.insert(mixed.details.begin() + 1, client);
  EXPECT_EQ(mcp::encode_error(mixed.to_jsonrpc()),
            R"({"code":-32602,"message":"1 field violation","data":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","reason":"INVALID_PARAMS"},{"@type":"type.googleapis.com/google.rpc.BadRequest","fieldViolations":[{"description":"d","field":"f"}]}]})");
  EXPECT_EQ(field_violations({}).message, "0 field violations");
  // The keys are given as b then a and come out sorted.
  EXPECT_EQ(core::json::to_text(error_info_detail("R", std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}).to_json()),
            R"({"@type":"type.googleapis.com/google.rpc.ErrorInfo","domain":"a2a-protocol.org","metadata":{"a":"1","b":"2"},"reason":"R"})");
  EXPECT_EQ(check_output_modes({"text/plain", "application/json"}, {"image/png"}).error().message,
            R"(no overlap between acceptedOutputModes ["text/plain", "application/json"] and this agent's ["image/png"])");
  // Output modes are compared with their letter case, unlike the Content-Type header of a request.
  EXPECT_FALSE(check_output_modes({"Text/Plain"}, {"text/plain"}));
  // 256 letters plus a tab break both the length rule and the control character rule; length is
  // reported first. Exactly 256 bytes is still accepted, as checked next.
  EXPECT_EQ(check_context_id(std::string(256, 'a') + "\t").error().message,
            "contextId is not acceptable: exceeds the maximum length of 256 bytes");
  EXPECT_TRUE(check_context_id(std::string(256, 'a')));
  // The bytes C2 85 are the UTF-8 form of U+0085, a control character beyond ASCII, so testing for
  // bytes below 0x20 would miss it.
  EXPECT_EQ(check_context_id("a\xC2\x85").error().message, "contextId is not acceptable: must not contain control characters");
  // Params that are an array give the same message as an object without the member.
  EXPECT_EQ(required_string_param(Json(Json::Array{}), "id").error().message, "params.id is required and must be a string");
}

TEST(A2aIdGenerator, CounterInHex) {
  A2AIdGenerator gen(0x1F);
  std::string last;
  // The counter starts at 0, so the 17th identifier carries 16, written 10 in hex. The seed 0x1F
  // appears as lower-case 1f without padding.
  for (int i = 0; i < 17; ++i) last = gen.next_identifier("ctx");
  EXPECT_EQ(last, "ctx-1f-10");
  EXPECT_EQ(A2AIdGenerator(5).next_identifier("ctx"), "ctx-5-0");
}

}  // namespace
}  // namespace verided::a2a
