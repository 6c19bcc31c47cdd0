/*
 * Turns a message, a severity word and extra entries into the JSON that Slack, Teams and Discord
 * webhooks read. Each builder takes its colours and emoji from one style lookup and runs the
 * entries through one shared loop, giving it only the shape of a single entry. The word list here
 * also feeds the severity setting the nodes declare, so its order ties together the setting, the
 * index a node reads back and the style chosen. No state is kept between calls.
 */
#include "nodes/alerts/chat_payloads.hpp"

#include <array>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/setting_words.hpp"
#include "core/text_forms.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::alerts {

namespace {

using core::Value;
using core::json::Json;
using core::json::JsonObject;

// The adaptive-card schema's published location.
constexpr std::string_view kAdaptiveCardSchema = "http://adaptivecards.io/schemas/adaptive-card.json";

// One severity's look in each service. Slack takes the colour as "#RRGGBB" text and Discord the
// same colour as an integer, so the two change together. Teams takes a named colour; error and
// critical share "attention" there and are told apart by emoji and headline.
struct SeverityStyle {
  std::string_view slack_colour;
  std::string_view slack_emoji;
  std::int64_t discord_colour;
  std::string_view teams_emoji;
  std::string_view teams_colour;
};

// The order matters: severity_style switches on the index, and the chat nodes take entry 0 as
// their default. A word added or moved here needs the switch changed with it.
constexpr std::array<std::string_view, 4> kSeverityWords{"info", "warning", "error", "critical"};

// "error", "warning" and "critical" (read as setting words are) pick a style of their own;
// "info" and any other text the information style.
const SeverityStyle& severity_style(std::string_view severity) {
  static constexpr SeverityStyle kError{"#E74C3C", ":x:", 0xE74C3C, "\u274C", "attention"};
  static constexpr SeverityStyle kWarning{"#F39C12", ":warning:", 0xF39C12, "\u26A0\uFE0F", "warning"};
  static constexpr SeverityStyle kCritical{"#FF0000", ":rotating_light:", 0xFF0000, "\U0001F6A8", "attention"};
  static constexpr SeverityStyle kOther{"#2ECC71", ":information_source:", 0x2ECC71, "\u2139\uFE0F", "good"};
  // "critical" is found at 3 and gets kCritical. "info" is at 0 and a word not found is turned
  // into 0, so both end in the default case.
  switch (core::setting_words::find(severity, kSeverityWords).value_or(0)) {
    case 1: return kWarning;
    case 2: return kError;
    case 3: return kCritical;
    default: return kOther;
  }
}

// "{emoji} Alert: {SEVERITY}", the headline of the Slack and Teams documents.
std::string headline(std::string_view emoji, std::string_view severity) {
  return fmt::format("{} Alert: {}", emoji, upper_case(severity));
}

// The text an entry shows; nothing for a kind alert_entries never lets through.
std::optional<std::string> entry_text(const Value& value) {
  if (const auto* text = value.if_string()) return std::string(text->view());
  if (const auto* integer = value.if_integer()) return fmt::format("{}", *integer);
  if (const auto* x = value.if_float()) return core::text_forms::float_display(*x);
  if (const auto* b = value.if_bool()) return std::string(*b ? "true" : "false");
  return std::nullopt;
}

// One object per entry, in key order, made by `make(key, text)`.
template <class Make>
Json::Array entry_objects(const core::ValueMap& entries, Make make) {
  Json::Array out;
  // An entry without a text is skipped, so the array can be shorter than the map.
  for (const auto& [key, value] : entries)
    if (auto text = entry_text(value)) out.emplace_back(make(key.str(), std::move(*text)));
  return out;
}

Json text_object(std::string text, std::string_view type) {
  return JsonObject{{"text", std::move(text)}, {"type", type}};
}

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const std::string_view> severity_words() { return kSeverityWords; }

// The words are copied in list order, which keeps the index a node reads back in step with
// severity_words(). For the fallback "warning" the description ends in "critical (default:
// warning)".
workflow::SettingDef severity_setting(std::string_view fallback) {
  return {.key = "severity",
          .kind = workflow::SettingKind::Word,
          .description = fmt::format("Severity: {} (default: {})", fmt::join(kSeverityWords, ", "), fallback),
          .default_value = core::Value::from_str(fallback),
          .words = {kSeverityWords.begin(), kSeverityWords.end()}};
}

Json::Array embed_fields(const core::ValueMap& entries) {
  return entry_objects(entries, [](std::string key, std::string text) {
    return JsonObject{{"inline", true}, {"name", std::move(key)}, {"value", std::move(text)}};
  });
}

Json build_slack_payload(std::string_view message, std::string_view severity, std::optional<std::string_view> channel,
                         const core::ValueMap& entries) {
  const SeverityStyle& style = severity_style(severity);
  Json::Array blocks;
  blocks.emplace_back(JsonObject{{"text", text_object(headline(style.slack_emoji, severity), "plain_text")},
                                 {"type", "header"}});
  blocks.emplace_back(JsonObject{{"text", text_object(std::string(message), "mrkdwn")}, {"type", "section"}});
  // An entry `host` with the text "db1" becomes "*host:* db1", which Slack's mrkdwn shows with the
  // key in bold.
  Json::Array fields = entry_objects(entries, [](std::string key, std::string text) {
    return text_object(fmt::format("*{}:* {}", key, text), "mrkdwn");
  });
  // With no entries the whole section is left out, so the message ends after its text block.
  if (!fields.empty()) blocks.emplace_back(JsonObject{{"fields", std::move(fields)}, {"type", "section"}});
  JsonObject attachment{{"blocks", std::move(blocks)}, {"color", style.slack_colour}};
  JsonObject document{{"attachments", Json::Array{std::move(attachment)}}};
  // Without a channel the member is absent rather than null. An empty text still counts as given
  // and is sent.
  if (channel) document.insert("channel", std::string(*channel));
  return document;
}

Json build_teams_payload(std::string_view message, std::string_view severity, const core::ValueMap& entries) {
  const SeverityStyle& style = severity_style(severity);
  Json::Array body;
  body.emplace_back(JsonObject{{"color", style.teams_colour},
                               {"size", "Large"},
                               {"text", headline(style.teams_emoji, severity)},
                               {"type", "TextBlock"},
                               {"weight", "Bolder"}});
  // An adaptive card's TextBlock does not wrap by default; without this flag a long message would
  // be cut off after one line.
  body.emplace_back(JsonObject{{"text", message}, {"type", "TextBlock"}, {"wrap", true}});
  Json::Array facts = entry_objects(entries, [](std::string key, std::string text) {
    return JsonObject{{"title", std::move(key)}, {"value", std::move(text)}};
  });
  if (!facts.empty()) body.emplace_back(JsonObject{{"facts", std::move(facts)}, {"type", "FactSet"}});
  JsonObject card{{"$schema", kAdaptiveCardSchema}, {"body", std::move(body)}, {"type", "AdaptiveCard"}, {"version", "1.4"}};
  // The content type is what marks the attachment's content as an adaptive card.
  JsonObject attachment{{"content", std::move(card)}, {"contentType", "application/vnd.microsoft.card.adaptive"}};
  return JsonObject{{"attachments", Json::Array{std::move(attachment)}}, {"type", "message"}};
}

Json build_discord_payload(std::string_view message, std::string_view severity, std::optional<std::string_view> title,
                           const core::ValueMap& entries, const core::WallClock& clock) {
  // The title is tested for presence, not for content, so an empty one gives an empty heading.
  // Without a title, "error" gives "Alert: ERROR", with no emoji.
  std::string heading = title ? std::string(*title) : fmt::format("Alert: {}", upper_case(severity));
  // The colour goes out as a number: "critical" is 0xFF0000, sent as 16711680. Unlike the Slack
  // and Teams documents, this one keeps its `fields` member when there are no entries, as an empty
  // array.
  JsonObject embed{{"color", severity_style(severity).discord_colour},
                   {"description", message},
                   {"fields", embed_fields(entries)},
                   {"timestamp", rfc3339_now(clock)},
                   {"title", std::move(heading)}};
  return JsonObject{{"embeds", Json::Array{std::move(embed)}}};
}


std::string rfc3339_now(const core::WallClock& clock) {
  // Cast to nanoseconds whatever the clock's own tick, which is the precision behind a fraction of
  // up to nine digits.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock());
  return core::rfc3339_utc(core::UtcTime::from(now));
}

}  // namespace verided::nodes::alerts
