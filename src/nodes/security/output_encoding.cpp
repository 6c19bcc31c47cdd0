// OutputEncodingNode: one text written for a destination (HTML text, URL component,
// base64, base64url, hex or a JSON string literal).
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/base64.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// The order must match the words declared for the encoding setting, because encode_output casts
// the word's number to this type.
enum class Encoding { Html, Url, Base64, Base64Url, Hex, Json };

const workflow::NodeSettings& encoding_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "data", .kind = SettingKind::Text, .description = "Data to encode", .required = true},
      {.key = "encoding",
       .kind = SettingKind::Word,
       .description = "html, url, base64, base64url, hex, or json",
       .required = true,
       .words = {"html", "url", "base64", "base64url", "hex", "json"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> encoding_outputs(builtin::Describe d) {
  return builtin::make_params({{"encoded", K::String, false, std::nullopt, "Encoded output"},
                               {"encoding_used", K::String, false, std::nullopt, "The encoding format applied"}},
                              d);
}

// Text content escaping: only &, < and > change.
std::string html_text(std::string_view text) {
  std::string out;
  // Room for the case where nothing needs escaping; each replacement is longer than its character,
  // so the string may still grow.
  out.reserve(text.size());
  for (const char c : text) {
    // Each input character is looked at once, so the ampersands written here are not escaped
    // again. Text that already holds entities is encoded like any other: "&lt;" becomes
    // "&amp;lt;". Quotes stay as they are, which suits element content but not a quoted attribute
    // value.
    if (c == '&') out.append("&amp;");
    else if (c == '<') out.append("&lt;");
    else if (c == '>') out.append("&gt;");
    else out.push_back(c);
  }
  return out;
}

// Has no error path: each format yields a string for the given bytes.
std::string encode(std::string_view text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Html: return html_text(text);
    case Encoding::Url: return percent_encode_all(text);
    case Encoding::Base64: return core::base64::encode(text);
    case Encoding::Base64Url:
      // The URL alphabet uses - and _ in place of + and /, and the = padding is left off, so the
      // single byte "a" gives "YQ" and not "YQ==".
      return core::base64::encode(text, core::base64::Alphabet::Url, core::base64::Padding::Without);
    // Two lower-case digits per byte, so "Az" becomes "417a".
    case Encoding::Hex: return hex_lower(text);
    case Encoding::Json: return json_quote(text);
  }
  // Reached only by a value outside the enumeration, which is then treated as JSON.
  return json_quote(text);
}

async::Task<NodeResult> encode_output(const settings::Values&, settings::Values now, ValueMap) {
  // The view is used only within this statement, and encode returns a string of its own, so
  // nothing refers to the settings afterwards.
  std::string encoded = encode(now.text("data").view(), static_cast<Encoding>(now.word("encoding")));
  co_return ValueMap{{"encoded", core::Value::from_string(std::move(encoded))}, {"encoding_used", now.value("encoding")}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> output_encoding_factory() {
  return declared_factory("OutputEncodingNode", encoding_settings(), &encoding_outputs, &encode_output);
}

}  // namespace verided::nodes::security
