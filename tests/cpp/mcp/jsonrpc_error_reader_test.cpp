// The JSON-RPC error object reader: object and array forms, the i32 code, data null as no
// data, strict members, and the position every refusal carries.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace mcp = verided::mcp;

namespace {

// Flattens either outcome into one string, so a single table can hold successes and refusals. A
// refusal keeps its position, because to_string() includes the line and column.
std::string rpc_error_outcome(std::string_view text) {
  auto r = mcp::decode_error(text);
  if (!r) return r.error().to_string();
  std::string out = std::to_string(r->code) + " " + r->message;
  // Data is optional, and an explicit null must end up here as "no data", the same as a missing
  // member.
  out += r->data ? " data=" + r->data->dump() : " no data";
  return out;
}

// The views point at string literals, which live as long as the program, so the static table owns
// no text.
struct RpcErrorCase {
  std::string_view text;
  std::string_view expected;
};

// Columns count from 1 and mark the last character read. In the 2147483648 row the number fills
// columns 10 to 19, so the error names 19; that value is one above the i32 maximum, and
// -2147483648 is still accepted. The array form is positional, with code, message and then data,
// and data may be left off but message may not. An empty object reports code first, since both
// required members are missing.
const RpcErrorCase kRpcErrorCases[] = {
    {R"({"code": -32601, "message": "Method not found"})", "-32601 Method not found no data"},
    {R"({"code": -32601, "message": "x", "data": null})", "-32601 x no data"},
    {R"({"data": {"k": 1}, "message": "x", "code": -32601})", R"(-32601 x data={"k":1})"},
    {R"({"code": -32601, "message": "x", "extra": 1})",
     "unknown field `extra`, expected one of `code`, `message`, `data` at line 1 column 40"},
    {R"({"code": 1, "Code": 2})", "unknown field `Code`, expected one of `code`, `message`, `data` at line 1 column 18"},
    {R"({"message": "x"})", "missing field `code` at line 1 column 16"},
    {"{}", "missing field `code` at line 1 column 2"},
    {R"({"code": 1})", "missing field `message` at line 1 column 11"},
    {R"({"code": 1, "code": 2, "message": "x"})", "duplicate field `code` at line 1 column 18"},
    {R"({"code": 2147483648, "message": "x"})", "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
    {R"({"code": -2147483649, "message": "x"})",
     "invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
    {R"({"code": -2147483648, "message": "x"})", "-2147483648 x no data"},
    {R"({"code": 1.5, "message": "x"})", "invalid type: floating point `1.5`, expected i32 at line 1 column 12"},
    {R"({"code": "1", "message": "x"})", R"(invalid type: string "1", expected i32 at line 1 column 12)"},
    {R"({"code": 1, "message": 2})", "invalid type: integer `2`, expected a string at line 1 column 24"},
    {R"([-32600, "Invalid Request"])", "-32600 Invalid Request no data"},
    {R"([-32600, "Invalid Request", [1]])", "-32600 Invalid Request data=[1]"},
    {R"([-32600])", "invalid length 1, expected struct JsonRpcError with 3 elements at line 1 column 8"},
    {R"([])", "invalid length 0, expected struct JsonRpcError with 3 elements at line 1 column 2"},
    {R"([1, "x", null, 4])", "trailing characters at line 1 column 16"},
    {R"("oops")", R"(invalid type: string "oops", expected struct JsonRpcError at line 1 column 6)"},
};

}  // namespace

TEST(JsonRpcErrorReader, ObjectAndArrayFormsWithTheirRefusals) {
  // Whole strings are compared, so a change in wording, field order or position fails the row.
  for (const RpcErrorCase& c : kRpcErrorCases) EXPECT_EQ(rpc_error_outcome(c.text), c.expected) << c.text;
}

TEST(JsonRpcErrorReader, ResponsesReadTheirErrorMemberByTheSameRules) {
  // The array form is accepted inside a response too, not just when the error is decoded alone.
  auto ok = mcp::decode_response(R"({"jsonrpc":"2.0","id":1,"error":[-32603,"boom"]})");
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  ASSERT_TRUE(ok->error.has_value());
  EXPECT_EQ(ok->error->code, -32603);
  auto bad = mcp::decode_response(R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x","hint":0}})");
  ASSERT_FALSE(bad.has_value());
  // The message member holds the wording without the line and column that end the strings in the
  // table above.
  EXPECT_EQ(bad.error().message, "unknown field `hint`, expected one of `code`, `message`, `data`");
}
