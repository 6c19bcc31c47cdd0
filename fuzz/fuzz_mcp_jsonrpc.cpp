// Fuzzes the JSON-RPC readers of the MCP client and server: requests (object and array
// forms), responses and errors. Any text must be read or refused, never crash; a record
// that reads, encoded and read again, is the same record, and encoding that copy gives the
// same text again. A request is written under "2.0" whatever version it was read with.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

using namespace verided::mcp;

namespace {

[[noreturn]] void fail() { std::abort(); }

bool same(const JsonRpcRequest& a, const JsonRpcRequest& b) {
  return a.method == b.method && a.params == b.params && a.id == b.id;
}

bool same(const JsonRpcResponse& a, const JsonRpcResponse& b) {
  return a.jsonrpc == b.jsonrpc && a.id == b.id && a.result == b.result && a.error == b.error;
}

void check_request(std::string_view text) {
  auto first = decode_request(text);
  if (!first) return;
  const std::string written = encode_request(first->request);
  auto second = decode_request(written);
  if (!second || second->jsonrpc != "2.0" || !same(second->request, first->request)) fail();
  if (encode_request(second->request) != written) fail();
}

void check_response(std::string_view text) {
  auto first = decode_response(text);
  if (!first) return;
  const std::string written = encode_response(*first);
  auto second = decode_response(written);
  if (!second || !same(*second, *first)) fail();
  if (encode_response(*second) != written) fail();
}

void check_error(std::string_view text) {
  auto first = decode_error(text);
  if (!first) return;
  const std::string written = encode_error(*first);
  auto second = decode_error(written);
  if (!second || !(*second == *first)) fail();
  if (encode_error(*second) != written) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_request(text);
  check_response(text);
  check_error(text);
  return 0;
}
