#include "mcp/transport.hpp"

#include "core/json/reader.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

OutgoingKind classify_outgoing(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object() || parsed->as_object().empty()) return OutgoingKind::unrecognised();
  const Json* method = parsed->find("method");
  const Json* id = parsed->find("id");
  if (method != nullptr && id != nullptr) return OutgoingKind::awaits(*id);
  if (method != nullptr) return OutgoingKind::no_response();
  if (id != nullptr && (parsed->find("result") != nullptr || parsed->find("error") != nullptr))
    return OutgoingKind::no_response();
  return OutgoingKind::unrecognised();
}

bool is_response_to(std::string_view text, const Json& pending) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object()) return false;
  if (parsed->find("method") != nullptr) return false;
  const bool has_error = parsed->find("error") != nullptr;
  if (!has_error && parsed->find("result") == nullptr) return false;
  const Json* id = parsed->find("id");
  if (id == nullptr) return has_error;
  // Json equality keeps number forms apart: 1 and 1.0 differ, as do 1 and "1".
  if (*id == pending) return true;
  return id->is_null() && has_error;
}

std::optional<std::string> answer_to_server_request(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* method = parsed->find("method");
  const Json* id = parsed->find("id");
  if (method == nullptr || !method->is_string() || id == nullptr || id->is_null()) return std::nullopt;
  if (method->as_string() == "ping")
    return Json(JsonObject{{"id", *id}, {"jsonrpc", Json("2.0")}, {"result", Json(JsonObject{})}}).dump();
  Json error(JsonObject{{"code", Json(std::int64_t{JsonRpcError::kMethodNotFound})},
                        {"message", Json("Method not found")}});
  return Json(JsonObject{{"error", std::move(error)}, {"id", *id}, {"jsonrpc", Json("2.0")}}).dump();
}

}  // namespace verided::mcp
