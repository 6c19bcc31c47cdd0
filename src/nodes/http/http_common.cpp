#include "nodes/http/http_common.hpp"

#include <array>
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/setting_words.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "redact/url_mask.hpp"
#include "url/percent_encoding.hpp"

namespace verided::nodes::http_nodes {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

namespace {

bool is_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// Visible ASCII and tabs: the only header values the nodes report.
bool is_visible_ascii(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c > 126) return false;
  }
  return true;
}

void append_form_component(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == ' ')
      out.push_back('+');
    else
      url::percent_encode_append(out, std::string_view(&c, 1), url::EncodeSet::FormUrlencoded);
  }
}


}  // namespace

void apply_http_auth(http::Headers& headers, const HttpAuth& auth, std::string_view credentials) {
  switch (auth.kind) {
    case HttpAuth::Kind::Basic: {
      // Credentials without a colon are a user name with no password: "user:".
      const std::size_t colon = credentials.find(':');
      const std::string pair = colon == std::string_view::npos ? fmt::format("{}:", credentials) : std::string(credentials);
      headers.add("authorization", "Basic " + core::base64_encode(pair));
      break;
    }
    case HttpAuth::Kind::Bearer: headers.add("authorization", fmt::format("Bearer {}", credentials)); break;
    case HttpAuth::Kind::ApiKey: headers.add(auth.header_name, std::string(credentials)); break;
  }
}

std::vector<workflow::SettingDef> auth_setting_defs() {
  using settings::SettingKind;
  using settings::SettingRead;
  return {
      {.key = "auth_type",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "Authentication: basic, bearer or api_key; none sends no credentials",
       .words = {"basic", "bearer", "api_key"}},
      {.key = "auth_credentials",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Credentials sent by the authentication kind (user:password for basic)"},
      {.key = "auth_header_name",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Header carrying the API key (api_key only)"},
  };
}

Result<AuthSettings, NodeError> auth_settings_of(const settings::Values& made) {
  AuthSettings settings;
  settings.credentials = made.optional_text("auth_credentials");
  if (!made.has("auth_type")) return settings;
  const auto kind = static_cast<HttpAuth::Kind>(made.word("auth_type"));
  if (kind != HttpAuth::Kind::ApiKey) {
    settings.auth = HttpAuth{kind, {}};
    return settings;
  }
  const std::string header_name = made.optional_text("auth_header_name").value_or(std::string());
  // A key with no header to carry it would be dropped unsent; with no key, nothing is sent.
  if (settings.credentials && header_name.empty())
    return std::unexpected(
        NodeError::invalid_input("auth_header_name", "non-empty header name for api_key auth", "empty or missing"));
  settings.auth = HttpAuth{kind, header_name};
  return settings;
}

Result<Pairs, NodeError> value_map_to_headers(const ValueMap& map, std::string_view name) {
  Pairs pairs;
  for (const auto& [key, value] : map) {
    if (value.is_null()) continue;  // no value given
    // Bytes go out as they are, as HTTP clients send a bytes header value.
    std::string_view text;
    if (const core::SharedText* given = value.if_string()) text = given->view();
    else if (const core::SharedBytes* raw = value.if_bytes()) text = raw->view();
    else return std::unexpected(node_config::wrong_kind(fmt::format("{}.{}", name, key.view()), "a string", value));
    if (!http::is_token(key))
      return std::unexpected(NodeError::invalid_input(
          std::string(name), "valid HTTP header name", fmt::format("invalid header name '{}': invalid HTTP header name", key)));
    if (!is_header_value(text))
      return std::unexpected(NodeError::invalid_input(
          std::string(name), "valid HTTP header value",
          fmt::format("invalid header value for '{}': failed to parse header value", key)));
    pairs.emplace_back(key.str(), std::string(text));
  }
  return pairs;
}

namespace {

// The text a query parameter's scalar value is sent as; none for a value of another kind.
std::optional<std::string> query_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Value::Kind::Integer: return fmt::format("{}", value.as_integer());
    case Value::Kind::Float: return core::text_forms::float_display(value.as_float());
    case Value::Kind::String: return value.as_string().str();
    default: return std::nullopt;
  }
}

}  // namespace

Result<Pairs, NodeError> query_pairs(const ValueMap& map) {
  Pairs pairs;
  for (const auto& [key, value] : map) {
    if (value.is_null()) continue;  // no value given
    const std::string name = fmt::format("query_params.{}", key.view());
    if (const core::Array* items = value.if_array()) {
      for (std::size_t position = 0; position < items->size(); ++position) {
        auto text = query_text((*items)[position]);
        if (!text)
          return std::unexpected(node_config::wrong_kind(fmt::format("{}[{}]", name, position),
                                                         "a boolean, a number or a string", (*items)[position]));
        pairs.emplace_back(key.str(), std::move(*text));
      }
      continue;
    }
    auto text = query_text(value);
    if (!text)
      return std::unexpected(node_config::wrong_kind(name, "a boolean, a number, a string or an array of them", value));
    pairs.emplace_back(key.str(), std::move(*text));
  }
  return pairs;
}

Result<url::Url, url::ParseError> append_query_pairs(const url::Url& target, const Pairs& pairs) {
  if (pairs.empty()) return target;
  std::string href(target.href_without_fragment());
  bool first = !target.query() || target.query()->empty();
  if (!target.query()) href.push_back('?');
  for (const auto& [key, value] : pairs) {
    if (!first) href.push_back('&');
    first = false;
    append_form_component(href, key);
    href.push_back('=');
    append_form_component(href, value);
  }
  if (target.fragment()) href += "#" + *target.fragment();
  return url::Url::parse(href);
}

Result<http::HttpClient, NodeError> build_http_request_client(std::chrono::milliseconds timeout,
                                                             const std::optional<HttpAuth>& auth, bool follow_redirects,
                                                             bool private_first_hop) {
  using node_egress::Redirects;
  if (!follow_redirects)
    return node_egress::build_client(node_egress::client_config(timeout, Redirects::Never, private_first_hop),
                                     "failed to build no-redirect HTTP client");
  if (auth && auth->kind == HttpAuth::Kind::ApiKey)
    return node_egress::build_client(node_egress::client_config(timeout, Redirects::CredentialGuarded, private_first_hop),
                                     "failed to build credential-guarded HTTP client");
  return node_egress::build_client(node_egress::client_config(timeout, Redirects::Guarded, private_first_hop),
                                   "failed to build guarded HTTP client");
}

namespace {

constexpr std::array<std::string_view, 7> kMethods{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};

std::span<const std::string_view> methods(bool with_options) {
  return {kMethods.data(), with_options ? kMethods.size() : kMethods.size() - 1};
}

}  // namespace

const std::vector<std::string>& method_words() {
  static const std::vector<std::string> all(kMethods.begin(), kMethods.end());
  return all;
}

std::optional<std::string> method_named(std::string_view text, bool with_options) {
  const auto known = methods(with_options);
  if (auto at = core::setting_words::find(text, known)) return std::string(known[*at]);
  return std::nullopt;
}

bool is_supported_method(std::string_view method, bool with_options) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH" ||
         method == "HEAD" || (with_options && method == "OPTIONS");
}

Result<void, workflow::NodeError> set_value_body(http::Request& request, const Value& body) {
  if (const core::SharedText* text = body.if_string()) {
    request.body = text->str();
  } else if (const core::SharedBytes* bytes = body.if_bytes()) {
    request.body = std::string(bytes->view());
  } else {
    if (auto path = core::json::non_finite_path(body)) {
      const std::string field = path->empty() || path->front() == '[' ? "body" + *path : "body." + *path;
      return std::unexpected(workflow::NodeError::execution_failed(core::json::non_finite_refusal(field)));
    }
    request.body = body.to_json_text();
    if (!request.headers.contains("content-type")) request.headers.set("content-type", "application/json");
  }
  return {};
}

ValueMap response_header_map(const http::Headers& headers) {
  // Gathered first and ordered once; of a repeated name the last entry is kept.
  ValueMap::Entries entries;
  entries.reserve(headers.fields().size());
  for (const http::Header& field : headers) {
    if (!is_visible_ascii(field.value)) continue;
    entries.emplace_back(lower_case(field.name), Value::from_str(field.value));
  }
  return ValueMap::from_entries(std::move(entries));
}

Value response_body_value(const http::Headers& headers, std::string_view body) {
  // Valid text, the usual case, is read where it lies: the value's own copy is the only one.
  std::string replaced;
  if (!core::utf8::is_valid(body)) replaced = core::utf8::replace_invalid(body);
  const std::string_view text = replaced.empty() ? body : std::string_view(replaced);
  const auto content_type = headers.get("content-type");
  if (content_type && is_visible_ascii(*content_type) && content_type->find("application/json") != std::string_view::npos) {
    if (auto parsed = core::json::read_value(text)) return std::move(*parsed);
  }
  return Value::from_str(text);
}

Result<url::Url, NodeError> CheckedTargetMemo::check(const std::string& text, bool private_first_hop,
                                                    CheckedTargetMemo* wider) {
  {
    std::lock_guard lock(mu_);
    if (target_ && text_ == text && private_first_hop_ == private_first_hop) return *target_;
  }
  auto target = wider != nullptr ? wider->check(text, private_first_hop)
                                 : node_egress::checked_target_url(text, "url", private_first_hop);
  if (target) {
    std::lock_guard lock(mu_);
    text_ = text;
    private_first_hop_ = private_first_hop;
    target_ = *target;
  }
  return target;
}

ReadResponse read_response(const http::Response& response) {
  return ReadResponse{response.status, response_header_map(response.headers),
                      response_body_value(response.headers, response.body)};
}


std::uint64_t retry_backoff_ms(std::uint64_t base, std::uint32_t attempt) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t factor = attempt >= 65 ? kMax : std::uint64_t{1} << (attempt - 1);
  const std::uint64_t product = factor != 0 && base > kMax / factor ? kMax : base * factor;
  const std::uint64_t delay = std::min<std::uint64_t>(product, 60'000);
  const double nudged = static_cast<double>(delay) * (attempt % 2 == 1 ? 0.9 : 1.1);
  const auto whole = core::saturating_cast<std::uint64_t>(nudged);
  return std::max<std::uint64_t>(whole, 1);
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace verided::nodes::http_nodes
