// The chat documents byte for byte: members in key order, no white space, the severity
// styles, the entries and the Discord timestamp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "core/json/writer.hpp"
#include "nodes/alerts/alert_delivery.hpp"
#include "nodes/alerts/chat_payloads.hpp"

namespace verided::nodes::alerts {
namespace {

using namespace std::chrono;
using core::Value;
using core::ValueMap;

// 2026-03-01T08:15:30.500 UTC.
core::WallClock fixed_clock(nanoseconds fraction = 500ms) {
  const sys_days day = year{2026} / March / 1;
  // The fraction is what the Discord cases vary: 500 ms is written as .500, 1500 µs as .001500,
  // and 0 leaves the fraction out of the timestamp altogether.
  const auto at = day + 8h + 15min + 30s + fraction;
  // The time is captured by value, so the returned clock gives the same instant on each call and
  // does not depend on this function's locals. Adding a nanoseconds fraction makes a nanosecond
  // time point; the explicit cast is needed because system_clock may count in coarser steps, to
  // which chrono does not convert implicitly.
  return [at] { return time_point_cast<system_clock::duration>(at); };
}

ValueMap mixed_entries() {
  // An integer, a boolean and a float, to show the text each kind gets: 3, true and 0.5. The keys
  // are in alphabetical order, the order in which the entries appear in the document.
  return ValueMap{{"count", 3}, {"ok", true}, {"ratio", 0.5}};
}

struct DocumentCase {
  const char* name;
  // A function rather than a finished document, so that the builder runs inside the test body and
  // a failure there counts against the named case.
  std::function<core::json::Json()> build;
  // Views a string literal, which lives as long as the program; text built at run time could
  // dangle here.
  std::string_view text;
};

class ChatDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ChatDocuments, AreWrittenByteForByte) {
  // Compares whole texts, so a changed member order, an added space or a number written in another
  // form fails, even where a JSON parser would see the same document.
  EXPECT_EQ(document_text(GetParam().build()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatDocuments,
    ::testing::Values(
        DocumentCase{"SlackCriticalWithChannelAndEntries",
                     [] { return build_slack_payload("disk full", "critical", "#ops", mixed_entries()); },
                     R"({"attachments":[{"blocks":[{"text":{"text":":rotating_light: Alert: CRITICAL","type":"plain_text"},"type":"header"},)"
                     R"({"text":{"text":"disk full","type":"mrkdwn"},"type":"section"},)"
                     R"({"fields":[{"text":"*count:* 3","type":"mrkdwn"},{"text":"*ok:* true","type":"mrkdwn"},{"text":"*ratio:* 0.5","type":"mrkdwn"}],"type":"section"}],)"
                     R"("color":"#FF0000"}],"channel":"#ops"})"},
        DocumentCase{"SlackCapitalisedSeverityTakesItsStyle",
                     [] { return build_slack_payload("", "Critical", std::nullopt, ValueMap{{"count", 3}}); },
                     R"({"attachments":[{"blocks":[{"text":{"text":":rotating_light: Alert: CRITICAL","type":"plain_text"},"type":"header"},)"
                     R"({"text":{"text":"","type":"mrkdwn"},"type":"section"},)"
                     R"({"fields":[{"text":"*count:* 3","type":"mrkdwn"}],"type":"section"}],"color":"#FF0000"}]})"},
        DocumentCase{"SlackWithoutEntriesHasTwoBlocks",
                     [] { return build_slack_payload("m", "info", std::nullopt, ValueMap{}); },
                     R"({"attachments":[{"blocks":[{"text":{"text":":information_source: Alert: INFO","type":"plain_text"},"type":"header"},)"
                     R"({"text":{"text":"m","type":"mrkdwn"},"type":"section"}],"color":"#2ECC71"}]})"},
        DocumentCase{"TeamsWarningWithFacts",
                     [] { return build_teams_payload("disk \"full\"", "warning", ValueMap{{"host", "web-1"}, {"n", -2}}); },
                     R"({"attachments":[{"content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json","body":[)"
                     R"({"color":"warning","size":"Large","text":"⚠️ Alert: WARNING","type":"TextBlock","weight":"Bolder"},)"
                     R"({"text":"disk \"full\"","type":"TextBlock","wrap":true},)"
                     R"({"facts":[{"title":"host","value":"web-1"},{"title":"n","value":"-2"}],"type":"FactSet"}],)"
                     R"("type":"AdaptiveCard","version":"1.4"},"contentType":"application/vnd.microsoft.card.adaptive"}],"type":"message"})"},
        DocumentCase{"TeamsCriticalWithoutEntries",
                     [] { return build_teams_payload("m", "critical", ValueMap{}); },
                     R"({"attachments":[{"content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json","body":[)"
                     R"({"color":"attention","size":"Large","text":"🚨 Alert: CRITICAL","type":"TextBlock","weight":"Bolder"},)"
                     R"({"text":"m","type":"TextBlock","wrap":true}],)"
                     R"("type":"AdaptiveCard","version":"1.4"},"contentType":"application/vnd.microsoft.card.adaptive"}],"type":"message"})"},
        DocumentCase{"DiscordErrorDefaultTitleAndFloatText",
                     [] {
                       // Field values are sent as strings: the float 2.0 becomes "2", without a
                       // fraction, and -0.25 becomes "-0.25". With no title given, one is made
                       // from the severity in upper case: "error" gives "Alert: ERROR".
                       return build_discord_payload("disk full", "error", std::nullopt, ValueMap{{"ratio", 2.0}, {"x", -0.25}},
                                                    fixed_clock());
                     },
                     R"({"embeds":[{"color":15158332,"description":"disk full","fields":[{"inline":true,"name":"ratio","value":"2"},)"
                     R"({"inline":true,"name":"x","value":"-0.25"}],"timestamp":"2026-03-01T08:15:30.500+00:00","title":"Alert: ERROR"}]})"},
        DocumentCase{"DiscordEmptyTitleStaysAndNoFieldsIsAnEmptyArray",
                     [] {
                       // A whole second: with 0 ns the timestamp ends in 08:15:30+00:00. With no
                       // entries the fields member stays as an empty array, whereas the Slack and
                       // Teams documents leave their entries block out.
                       return build_discord_payload("m", "warning", "", ValueMap{}, fixed_clock(0ns));
                     },
                     R"({"embeds":[{"color":15965202,"description":"m","fields":[],"timestamp":"2026-03-01T08:15:30+00:00","title":""}]})"},
        DocumentCase{"DiscordDefaultTitleInUnicodeUpperCase",
                     [] { return build_discord_payload("m", "straße", std::nullopt, ValueMap{{"count", 3}}, fixed_clock(1500us)); },
                     R"({"embeds":[{"color":3066993,"description":"m","fields":[{"inline":true,"name":"count","value":"3"}],)"
                     R"("timestamp":"2026-03-01T08:15:30.001500+00:00","title":"Alert: STRASSE"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbedFields, ShowEveryScalarEntryAsItsText) {
  // JSON has no number for infinity or NaN; they can be shown because a field's value is written
  // as a string, here "inf" and "NaN". The fields come out in key order.
  const ValueMap entries{{"b", false},
                         {"f", std::numeric_limits<double>::infinity()},
                         {"i", 7},
                         {"n", std::numeric_limits<double>::quiet_NaN()},
                         {"s", "x"}};
  std::string fields;
  // embed_fields gives the bare list of fields, without the surrounding document, so it is wrapped
  // as a JSON value for the writer.
  core::json::write(fields, core::json::Json(embed_fields(entries)));
  EXPECT_EQ(fields,
            R"([{"inline":true,"name":"b","value":"false"},{"inline":true,"name":"f","value":"inf"},)"
            R"({"inline":true,"name":"i","value":"7"},{"inline":true,"name":"n","value":"NaN"},)"
            R"({"inline":true,"name":"s","value":"x"}])");
}

}  // namespace
}  // namespace verided::nodes::alerts
