// OutputEncodingNode: one text written for a destination (HTML text, URL component,
// base64, base64url, hex or a JSON string literal).
#include <array>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "core/base64.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> encoding_inputs(builtin::Describe d) {
  return builtin::make_params({{"data", K::String, true, std::nullopt, "Data to encode"},
                               {"encoding", K::String, true, std::nullopt, "html, url, base64, base64url, hex, or json"}},
                              d);
}

std::vector<workflow::ParamDef> encoding_outputs(builtin::Describe d) {
  return builtin::make_params({{"encoded", K::String, false, std::nullopt, "Encoded output"},
                               {"encoding_used", K::String, false, std::nullopt, "The encoding format applied"}},
                              d);
}

// Text content escaping: only &, < and > change.
std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&') out.append("&amp;");
    else if (c == '<') out.append("&lt;");
    else if (c == '>') out.append("&gt;");
    else out.push_back(c);
  }
  return out;
}

std::optional<std::string> encode(std::string_view text, std::string_view encoding) {
  if (encoding == "html") return html_text(text);
  if (encoding == "url") return percent_encode_all(text);
  if (encoding == "base64") return core::base64::encode(text);
  if (encoding == "base64url") return core::base64::encode(text, core::base64::Alphabet::Url, core::base64::Padding::Without);
  if (encoding == "hex") return hex_lower(text);
  if (encoding == "json") return json_quote(text);
  return std::nullopt;
}

constexpr std::array<std::string_view, 6> kEncodings{"html", "url", "base64", "base64url", "hex", "json"};

async::Task<NodeResult> encode_output(ValueMap in) {
  VERIDED_CO_TRY(data, node_config::get_str(in, "data"));
  VERIDED_CO_TRY(encoding_at, node_config::required_word(in, "encoding", kEncodings));
  const std::string_view encoding = kEncodings[*encoding_at];
  std::optional<std::string> encoded = encode(*data, encoding);
  co_return ValueMap{{"encoded", core::Value::from_string(std::move(*encoded))},
                     {"encoding_used", core::Value(encoding)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> output_encoding_factory() {
  return stateless_factory("OutputEncodingNode", &encoding_inputs, &encoding_outputs, &encode_output);
}

}  // namespace verided::nodes::security
