// DataMaskingNode: finds card numbers, social security numbers, e-mail addresses, phone
// numbers, IPv4 addresses and API keys in a text and masks every match (all asterisks,
// the first four bytes kept, or a short BLAKE3 tag). The patterns need a Unicode word
// boundary, so they run on the regex helper's ICU engine under its time limit.
#include <array>

#include <fmt/format.h>

#include "core/blake3.hpp"
#include "core/result_try.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

struct MaskPattern {
  std::string_view name;
  std::string_view source;
};

constexpr std::array<MaskPattern, 6> kMaskPatterns{{
    {"credit_card", R"(\b(\d{4})[- ]?(\d{4})[- ]?(\d{4})[- ]?(\d{4})\b)"},
    {"ssn", R"(\b(\d{3})-(\d{2})-(\d{4})\b)"},
    {"email", R"(\b([a-zA-Z0-9._%+-]+)@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})\b)"},
    {"phone", R"((?:\+1)?[ -]?\(?(\d{3})\)?[ -]?(\d{3})[ -]?(\d{4})\b)"},
    {"ip_address", R"(\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b)"},
    // An authentication scheme is a word of any case (Bearer, BEARER, bearer), and white space
    // of any length parts it from its credentials.
    {"api_key", R"(\b(?:sk-|pk-|key_|token_|(?i:bearer)[ \t]+)[A-Za-z0-9_-]{16,}\b)"},
}};

enum class Strategy { Full, Partial, Hash };

std::vector<workflow::ParamDef> masking_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"masked_data", K::String, false, std::nullopt, "Data with sensitive values masked"},
       {"fields_masked", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "List of pattern types that were found"},
       {"mask_count", K::Integer, false, std::nullopt, "Number of values masked"}},
      d);
}

// Compiled once per process; the patterns are fixed, so compiling cannot fail.
const std::array<regex::Regex, 6>& compiled_patterns() {
  static const std::array<regex::Regex, 6> compiled = [] {
    const auto compile = [](std::string_view source) { return *regex::Regex::compile(source); };
    return std::array<regex::Regex, 6>{compile(kMaskPatterns[0].source), compile(kMaskPatterns[1].source),
                                       compile(kMaskPatterns[2].source), compile(kMaskPatterns[3].source),
                                       compile(kMaskPatterns[4].source), compile(kMaskPatterns[5].source)};
  }();
  return compiled;
}

// The leading bytes kept by the partial mask: the whole characters that end within the
// first four bytes, so a digit of another script is never cut in half.
std::size_t kept_prefix(std::string_view match) {
  std::size_t kept = 0;
  while (kept < match.size()) {
    std::size_t next = kept + 1;
    while (next < match.size() && (static_cast<unsigned char>(match[next]) & 0xC0) == 0x80) ++next;
    if (next > 4) break;
    kept = next;
  }
  return kept;
}

void append_mask(std::string& out, std::string_view match, Strategy strategy) {
  switch (strategy) {
    case Strategy::Full: out.append(match.size(), '*'); break;
    case Strategy::Partial: {
      const std::size_t kept = kept_prefix(match);
      out.append(match.substr(0, kept));
      out.append(match.size() - kept, '*');
      break;
    }
    case Strategy::Hash: out.append(fmt::format("[HASH:{}]", core::blake3_hex(match).substr(0, 8))); break;
  }
}

constexpr std::array<std::string_view, 3> kStrategyNames{"full", "partial", "hash"};
constexpr std::array<std::string_view, 6> kPatternNames = [] {
  std::array<std::string_view, 6> names{};
  for (std::size_t i = 0; i < kMaskPatterns.size(); ++i) names[i] = kMaskPatterns[i].name;
  return names;
}();

// A pattern or strategy name that is none of the known ones is refused, so a misspelt one
// never leaves its values unmasked.
const workflow::NodeSettings& masking_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "data", .kind = SettingKind::Text, .description = "Text data to mask", .required = true},
      {.key = "patterns",
       .kind = SettingKind::Words,
       .description = "Pattern names: credit_card, ssn, email, phone, ip_address, api_key",
       .words = words_of(kPatternNames)},
      {.key = "masking_strategy",
       .kind = SettingKind::Word,
       .description = "full, partial, or hash (default: partial)",
       .default_value = Value("partial"),
       .words = words_of(kStrategyNames)},
  }};
  return declared;
}

// The catalogue entries selected by `patterns`: all six when absent.
std::array<bool, 6> selected_patterns(const settings::Values& now) {
  std::array<bool, 6> selected{};
  const std::optional<std::vector<std::size_t>> named = word_positions(now, "patterns", kPatternNames);
  if (!named) {
    selected.fill(true);
    return selected;
  }
  for (const std::size_t at : *named) selected[at] = true;
  return selected;
}

async::Task<NodeResult> run_masking(const settings::Values&, settings::Values now, ValueMap) {
  const auto strategy = static_cast<Strategy>(now.word("masking_strategy"));
  const std::array<bool, 6> selected = selected_patterns(now);
  std::string text = now.text("data").str();
  core::Array found;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < kMaskPatterns.size(); ++i) {
    if (!selected[i]) continue;
    std::int64_t matches = 0;
    auto replaced = compiled_patterns()[i].replace_all(
        text, [&](std::string_view source, const regex::Match& m, std::string& out) {
          ++matches;
          const regex::Span span = m.span();
          append_mask(out, source.substr(span.start, span.size()), strategy);
        });
    if (!replaced)
      co_return std::unexpected(NodeError::execution_failed(
          fmt::format("pattern '{}' could not be searched: {}", kMaskPatterns[i].name, regex::message(replaced.error()))));
    if (!*replaced) continue;
    text = std::move(**replaced);
    found.push_back(Value(kMaskPatterns[i].name));
    count += matches;
  }
  co_return ValueMap{{"masked_data", Value::from_string(std::move(text))},
                     {"fields_masked", std::move(found)},
                     {"mask_count", count}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> data_masking_factory() {
  return declared_factory("DataMaskingNode", masking_settings(), &masking_outputs, &run_masking);
}

}  // namespace verided::nodes::security
