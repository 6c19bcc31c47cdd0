// Fuzzes the A2A readers: JSON-RPC request bodies, agent cards, task records and messages.
// The first byte picks the reader and, for requests, which headers come with the body; the
// rest is the JSON text. Anything must be read or refused, never crash, and what reads,
// written and read again, is the same record: a request keeps its method, id and params,
// a card, task or message compares equal, and its second writing is the first.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "a2a/card.hpp"
#include "a2a/message.hpp"
#include "a2a/rpc.hpp"
#include "a2a/task.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mcp/jsonrpc.hpp"

using namespace verided;
using namespace verided::a2a;
namespace json = verided::core::json;

namespace {

[[noreturn]] void fail() { std::abort(); }

A2AHeaders headers(std::uint8_t shape) {
  A2AHeaders h;
  if (shape & 1) h.a2a_version = (shape & 2) ? "1.0" : "0.3";
  if (shape & 4) h.a2a_extensions = "https://example.com/ext/a, https://example.com/ext/b";
  h.content_type = (shape & 8) ? "text/plain" : "application/json";
  if (shape & 16) h.authorization = "Bearer t";
  return h;
}

// The body a client writes for the request read.
json::Json request_body(const A2ARequest& request) {
  json::JsonObject body;
  body.insert("jsonrpc", json::Json(std::string("2.0")));
  body.insert("id", request.id ? mcp::id_to_json(*request.id) : json::Json(nullptr));
  body.insert("method", json::Json(std::string(method_name(request.method))));
  if (!request.params.is_null()) body.insert("params", request.params);
  return json::Json(std::move(body));
}

void check_request(const json::Json& body, const A2AHeaders& h) {
  auto request = parse_rpc_request(body, h);
  if (!request) return;
  auto again = parse_rpc_request(request_body(*request), h);
  if (!again) fail();
  if (again->method != request->method || again->id != request->id || !(again->params == request->params)) fail();
  if (again->version != request->version || again->extensions != request->extensions) fail();
  // A message send carries a message; reading it must hold the same round trip.
  if (const json::Json* message = request->params.find("message")) {
    auto read = A2AMessage::deserialize(*message);
    if (read) {
      auto reread = A2AMessage::deserialize(read->serialize());
      if (!reread || !(*reread == *read)) fail();
    }
  }
}

template <class Record>
void check_record(const json::Json& value) {
  auto read = Record::deserialize(value);
  if (!read) return;
  const json::Json written = read->serialize();
  auto reread = Record::deserialize(written);
  if (!reread || !(*reread == *read)) fail();
  if (json::to_text(reread->serialize()) != json::to_text(written)) fail();
  // Through text as a peer receives it.
  auto parsed = json::parse(json::to_text(written));
  if (!parsed) fail();
  auto from_text = Record::deserialize(*parsed);
  if (!from_text || !(*from_text == *read)) fail();
}

void check_card_text(std::string_view text) {
  auto card = AgentCard::deserialize_text(text);
  if (!card) return;
  auto reread = AgentCard::deserialize_text(json::to_text(card->serialize()));
  if (!reread || !(*reread == *card)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::uint8_t selector = data[0];
  if (selector % 4 == 1) {
    check_card_text(text);
  }
  auto doc = json::parse(text);
  if (!doc) return 0;
  switch (selector % 4) {
    case 0: check_request(*doc, headers(selector >> 2)); break;
    case 1: check_record<AgentCard>(*doc); break;
    case 2: check_record<A2ATask>(*doc); break;
    default: check_record<A2AMessage>(*doc); break;
  }
  return 0;
}
