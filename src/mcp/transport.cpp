/*
 * Sorts JSON-RPC message texts by the members they hold, in both directions of a connection. An
 * outgoing text is parsed in full to learn whether a reply is due and under which id. An incoming
 * one is matched against that id, or answered if it is a request of the server's own. The
 * functions keep no state between calls.
 */
#include "mcp/transport.hpp"

#include "core/json/reader.hpp"
#include "core/json/shallow.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

OutgoingKind classify_outgoing(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object() || parsed->as_object().empty()) return OutgoingKind::unrecognised();
  const Json* method = parsed->find("method");
  const Json* id = parsed->find("id");
  // The id is copied into the result, because `parsed` and the members it owns end with this
  // function.
  if (method != nullptr && id != nullptr) return OutgoingKind::awaits(*id);
  if (method != nullptr) return OutgoingKind::no_response();
  if (id != nullptr && (parsed->find("result") != nullptr || parsed->find("error") != nullptr))
    return OutgoingKind::no_response();
  return OutgoingKind::unrecognised();
}

// Both read the top level only: a reply that nests deeper than the reader allows is still
// told apart by its id (and then refused for its depth, never left unmatched).
bool is_response_to(std::string_view text, const Json& pending) {
  auto members = core::json::read_shallow_object(text);
  if (!members) return false;
  // Each side picks its own request ids, so a server request may carry the pending id; "method"
  // sets it apart from the reply.
  if (core::json::find_shallow(*members, "method") != nullptr) return false;
  const bool has_error = core::json::find_shallow(*members, "error") != nullptr;
  if (!has_error && core::json::find_shallow(*members, "result") == nullptr) return false;
  const core::json::ShallowMember* id = core::json::find_shallow(*members, "id");
  if (id == nullptr) return has_error;
  if (id->shape != core::json::ShallowMember::Shape::Scalar) return false;
  // Json equality keeps number forms apart: 1 and 1.0 differ, as do 1 and "1".
  if (id->scalar == pending) return true;
  // With 7 pending, an error whose id is null matches, while a result whose id is null does not.
  return id->scalar.is_null() && has_error;
}

std::optional<std::string> answer_to_server_request(std::string_view text) {
  auto members = core::json::read_shallow_object(text);
  if (!members) return std::nullopt;
  const core::json::ShallowMember* method = core::json::find_shallow(*members, "method");
  const core::json::ShallowMember* id = core::json::find_shallow(*members, "id");
  if (method == nullptr || !method->scalar.is_string() || id == nullptr ||
      id->shape != core::json::ShallowMember::Shape::Scalar || id->scalar.is_null())
    return std::nullopt;
  // The id goes back in the form it came, number or string, since the server matches the answer by
  // it.
  if (method->scalar.as_string() == "ping")
    return Json(JsonObject{{"id", id->scalar}, {"jsonrpc", Json("2.0")}, {"result", Json(JsonObject{})}}).dump();
  Json error(JsonObject{{"code", Json(std::int64_t{JsonRpcError::kMethodNotFound})},
                        {"message", Json("Method not found")}});
  return Json(JsonObject{{"error", std::move(error)}, {"id", id->scalar}, {"jsonrpc", Json("2.0")}}).dump();
}

}  // namespace verided::mcp
