/*
 * Pins down the wire format of JSON-RPC messages: which request texts decode, the exact message
 * for several refusals, and the exact bytes of encoded responses. Decoding accepts an object or a
 * positional array and reports failure through the returned result.
 */
#include "mcp/jsonrpc.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace verided::mcp {
namespace {

TEST(JsonRpcRequestRead, Forms) {
  auto plain = decode_request(R"({"jsonrpc": "2.0", "method": "ping"})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->request.params);
  EXPECT_FALSE(plain->request.id);
  // An explicit null reads the same as a missing member, for both id and params.
  auto nulls = decode_request(R"({"jsonrpc": "2.0", "method": "ping", "id": null, "params": null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->request.params);
  EXPECT_FALSE(nulls->request.id);
  // Decoding does not judge the version: "1.0" is accepted here. The number 7 and the string "7"
  // stay different ids.
  EXPECT_EQ(decode_request(R"({"jsonrpc":"1.0","method":"m","id":7})")->request.id, JsonRpcId(std::int64_t(7)));
  EXPECT_EQ(decode_request(R"({"jsonrpc":"1.0","method":"m","id":"7"})")->request.id, JsonRpcId(std::string("7")));
  EXPECT_EQ(decode_request(R"({"jsonrpc":"1.0","method":"m","id":-1})")->request.id, JsonRpcId(std::int64_t(-1)));
  // The array form goes by position: version, method, params, id.
  auto array = decode_request(R"(["2.0","m",{"a":1},3])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->request.method, "m");
  EXPECT_EQ(array->request.id, JsonRpcId(std::int64_t(3)));
}

TEST(JsonRpcRequestRead, Refusals) {
  const std::string kId = "data did not match any variant of untagged enum JsonRpcId";
  // The last id is one above the largest signed 64-bit integer, so it must be refused and not
  // wrapped or rounded.
  for (std::string_view id : {"1.0", "true", "[1]", "{}", "9223372036854775808"}) {
    auto r = decode_request(fmt::format(R"({{"jsonrpc":"2.0","method":"m","id":{}}})", id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, kId) << id;
  }
  EXPECT_NE(decode_request(R"({"jsonrpc":"2.0","method":"m","extra":1})").error().message.find("unknown field `extra`"),
            std::string::npos);
  EXPECT_EQ(decode_request(R"({"jsonrpc":"2.0","method":"m","method":"n"})").error().message,
            "duplicate field `method`");
  EXPECT_EQ(decode_request(R"({"method":"ping"})").error().message, "missing field `jsonrpc`");
  EXPECT_EQ(decode_request(R"({})").error().message, "missing field `jsonrpc`");
  EXPECT_FALSE(decode_request(R"(["2.0"])"));
  // Five elements are one more than the array form has places for.
  EXPECT_FALSE(decode_request(R"(["2.0","m",null,1,2])"));
  EXPECT_FALSE(decode_request(R"("text")"));
}

TEST(JsonRpcResponseWrite, FixedForms) {
  EXPECT_EQ(encode_response(JsonRpcResponse::success(JsonRpcId(std::int64_t(1)), core::json::Json(core::json::JsonObject{}))),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // A missing id is still written, as null, while missing error data is left out.
  EXPECT_EQ(encode_response(JsonRpcResponse::failure(std::nullopt, JsonRpcError{-32601, "method not found: x", std::nullopt})),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: x"}})");
}

}  // namespace
}  // namespace verided::mcp
