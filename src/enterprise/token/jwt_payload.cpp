#include "enterprise/token/jwt_payload.hpp"

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::enterprise::token {

namespace {

struct JwtPayloadWire {
  std::string jti;
  std::string sub;
  std::optional<std::string> iss;
  std::optional<std::string> aud;
  std::vector<std::string> scopes;
  core::ValueMap custom;
  std::int64_t iat = 0;
  std::optional<std::int64_t> exp;
  std::optional<double> nbf;

  static constexpr auto json_record() {
    namespace json = core::json;
    return json::record<JwtPayloadWire>(
        "JwtPayload", json::optional("jti", &JwtPayloadWire::jti), json::required("sub", &JwtPayloadWire::sub),
        json::optional("iss", &JwtPayloadWire::iss), json::optional("aud", &JwtPayloadWire::aud),
        json::optional("scopes", &JwtPayloadWire::scopes), json::optional("custom", &JwtPayloadWire::custom),
        json::required("iat", &JwtPayloadWire::iat), json::optional("exp", &JwtPayloadWire::exp),
        json::optional("nbf", &JwtPayloadWire::nbf));
  }
};

void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    core::json::write_string(out, *text);
  else
    out += "null";
}

}  // namespace

std::string jwt_payload_json(const JwtPayload& p) {
  namespace json = core::json;
  std::string out = "{\"jti\":";
  json::write_string(out, p.jti);
  out += ",\"sub\":";
  json::write_string(out, p.sub);
  out += ",\"iss\":";
  write_optional_text(out, p.iss);
  out += ",\"aud\":";
  write_optional_text(out, p.aud);
  out += ",\"scopes\":[";
  for (std::size_t i = 0; i < p.scopes.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, p.scopes[i]);
  }
  out += "],\"custom\":";
  json::write(out, p.custom);
  out += ",\"iat\":";
  json::write_integer(out, p.iat);
  out += ",\"exp\":";
  if (p.exp)
    json::write_integer(out, *p.exp);
  else
    out += "null";
  out += '}';
  return out;
}

Result<JwtPayload, std::string> read_jwt_payload(std::string_view text) {
  auto wire = core::json::read<JwtPayloadWire>(text);
  if (!wire) return std::unexpected(wire.error().to_string());
  JwtPayloadWire& w = *wire;
  return JwtPayload{std::move(w.jti),    std::move(w.sub),    std::move(w.iss), std::move(w.aud),
                    std::move(w.scopes), std::move(w.custom), w.iat,            w.exp,
                    w.nbf};
}

Result<void, crypto::jwt::TimeError> check_payload_times(const JwtPayload& p, std::int64_t now, std::int64_t leeway) {
  std::optional<double> exp;
  if (p.exp) exp = static_cast<double>(*p.exp);
  const crypto::jwt::TimeClaims times{exp, p.nbf, static_cast<double>(p.iat)};
  return crypto::jwt::check_time_claims(times, crypto::jwt::TimeRules{now, leeway});
}

}  // namespace verided::enterprise::token
