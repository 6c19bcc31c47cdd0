// The documents the alert nodes send to chat services: a Slack message with one coloured
// attachment, a Microsoft Teams message carrying an adaptive card, and a Discord message
// with one embed. These are wire formats the services read, so every member and constant
// is fixed. Documents are JSON objects whose members sort by key, so written compactly
// they come out in key byte order. Pure functions apart from the Discord builder's one
// clock reading; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/json/json.hpp"
#include "core/time.hpp"
#include "core/value.hpp"
#include "workflow/node_settings.hpp"

namespace verided::nodes::alerts {

// The severities an alert may carry, the default "info" first. Every alert node reads its
// `severity` as one of these (node_config::word_or: case and separators folded, any other
// word refused), and the documents are built from the word read, so "Critical" is sent as
// a critical alert and never in another severity's style.
std::span<const std::string_view> severity_words();

// The `severity` setting every alert node declares: one of those words, `fallback` (itself one
// of them) when absent. The nodes differ only in that default.
workflow::SettingDef severity_setting(std::string_view fallback);

// The extra entries (the `metadata` input, as alert_entries reads it: String, Integer, Float
// and Bool values) become fields, each shown as its text, in key order.

// {"inline": true, "name": key, "value": text} for each entry, in key order.
core::json::Json::Array embed_fields(const core::ValueMap& entries);

core::json::Json build_slack_payload(std::string_view message, std::string_view severity,
                                     std::optional<std::string_view> channel, const core::ValueMap& entries);

core::json::Json build_teams_payload(std::string_view message, std::string_view severity,
                                     const core::ValueMap& entries);

// The embed's "timestamp" is the clock's reading as RFC 3339 text with a "+00:00" offset.
core::json::Json build_discord_payload(std::string_view message, std::string_view severity,
                                       std::optional<std::string_view> title, const core::ValueMap& entries,
                                       const core::WallClock& clock = core::system_wall_clock());

// The current time as RFC 3339 text: a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero, and the offset "+00:00".
std::string rfc3339_now(const core::WallClock& clock = core::system_wall_clock());

}  // namespace verided::nodes::alerts
