// The conversation records' JSON form as the agent checkpoint writes and reads it: both
// directions, the none/empty distinction of the optional lists, the array form, the tagged
// content parts, and the positioned refusals.
#include "llm/conversation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"

namespace verided::llm {
namespace {

// Has no comma after it, so it goes last in an object. The time is in UTC with whole seconds, the
// form the writer uses, so the same text can stand in the expected output.
constexpr std::string_view kStamp = "\"timestamp\":\"2024-05-01T10:00:00Z\"";

// The members passed in must be empty or end with a comma, since the timestamp follows them
// directly.
std::string turn_with(std::string_view members) {
  return "{\"role\":\"user\",\"content\":\"hi\"," + std::string(members) + std::string(kStamp) + "}";
}

// Uses EXPECT because ASSERT needs a function that returns void. On a refusal the test is marked
// failed and goes on with a default turn.
ConversationTurn read_ok(std::string_view text) {
  auto turn = read_turn(text);
  EXPECT_TRUE(turn.has_value()) << text << " -> " << (turn ? "" : turn.error().to_string());
  return turn ? *turn : ConversationTurn{};
}

// Absent, null and empty lists are read and written back in turn. An absent or null list reads as
// none, while [] stays a list with no elements.
TEST(ConversationTurnJson, OptionalListsKeepNoneApartFromEmpty) {
  ConversationTurn bare = read_ok(turn_with(""));
  EXPECT_FALSE(bare.content_parts);
  EXPECT_FALSE(bare.tool_calls);
  EXPECT_FALSE(bare.tool_results);
  // The writer treats the lists differently: content_parts is left out when there is none, while
  // tool_calls and tool_results are written as null.
  EXPECT_EQ(to_json_text(bare),
            "{\"role\":\"user\",\"content\":\"hi\",\"tool_calls\":null,\"tool_results\":null," + std::string(kStamp) +
                "}");

  ConversationTurn nulls = read_ok(turn_with("\"content_parts\":null,\"tool_calls\":null,\"tool_results\":null,"));
  EXPECT_EQ(nulls, bare);

  // Had empty lists collapsed to none, content_parts would vanish from the written text and the
  // other two would turn into null.
  ConversationTurn empty = read_ok(turn_with("\"content_parts\":[],\"tool_calls\":[],\"tool_results\":[],"));
  ASSERT_TRUE(empty.content_parts && empty.tool_calls && empty.tool_results);
  EXPECT_TRUE(empty.content_parts->empty());
  EXPECT_EQ(to_json_text(empty), "{\"role\":\"user\",\"content\":\"hi\",\"content_parts\":[],\"tool_calls\":[],"
                                 "\"tool_results\":[]," +
                                     std::string(kStamp) + "}");
}

// The input is deliberately not in the writer's form: it has an unknown nested member, a part
// whose type comes last, unsorted argument keys and a time with an offset. Reading must accept all
// of these and writing must normalise them.
TEST(ConversationTurnJson, FullTurnRoundTripsAndUnknownMembersAreDropped) {
  const std::string text =
      "{\"extra\":{\"deep\":[1,{\"x\":null}]},\"role\":\"assistant\",\"content\":\"\","
      "\"content_parts\":[{\"text\":\"look\",\"type\":\"text\"},"
      "{\"type\":\"image\",\"mime_type\":\"image/png\",\"data_base64\":\"AAAA\",\"detail\":\"high\"},"
      "{\"type\":\"audio\",\"mime_type\":\"audio/wav\",\"format\":\"wav\",\"data_base64\":\"UklG\"}],"
      "\"tool_calls\":[{\"request\":{\"id\":\"c1\",\"tool_name\":\"search\",\"arguments\":{\"q\":\"x\",\"a\":1}},"
      "\"result\":{\"call_id\":\"c1\",\"tool_name\":\"search\",\"content\":{\"z\":1,\"b\":[true]},"
      "\"is_error\":false}},{\"request\":{\"id\":\"c2\",\"tool_name\":\"t\",\"arguments\":[]}}],"
      "\"tool_results\":null,\"timestamp\":\"2024-05-01T10:00:00.250+02:00\"}";
  ConversationTurn turn = read_ok(text);
  EXPECT_EQ(turn.role, MessageRole::Assistant);
  ASSERT_TRUE(turn.content_parts);
  ASSERT_EQ(turn.content_parts->size(), 3u);
  EXPECT_EQ((*turn.content_parts)[0].type_name(), "text");
  ASSERT_TRUE(turn.tool_calls);
  // The second call has no result member, which reads as none and is written below as null.
  EXPECT_FALSE((*turn.tool_calls)[1].result);

  const std::string written = to_json_text(turn);
  // Keys inside arguments and content come out sorted, so {"q","a"} becomes {"a","q"}, while
  // record members keep their fixed order with the part's type first. The time 10:00:00.250+02:00
  // becomes 08:00:00.250Z.
  EXPECT_EQ(written,
            "{\"role\":\"assistant\",\"content\":\"\",\"content_parts\":[{\"type\":\"text\",\"text\":\"look\"},"
            "{\"type\":\"image\",\"mime_type\":\"image/png\",\"data_base64\":\"AAAA\",\"detail\":\"high\"},"
            "{\"type\":\"audio\",\"mime_type\":\"audio/wav\",\"format\":\"wav\",\"data_base64\":\"UklG\"}],"
            "\"tool_calls\":[{\"request\":{\"id\":\"c1\",\"tool_name\":\"search\",\"arguments\":{\"a\":1,\"q\":\"x\"}},"
            "\"result\":{\"call_id\":\"c1\",\"tool_name\":\"search\",\"content\":{\"b\":[true],\"z\":1},"
            "\"is_error\":false}},{\"request\":{\"id\":\"c2\",\"tool_name\":\"t\",\"arguments\":[]},"
            "\"result\":null}],\"tool_results\":null,\"timestamp\":\"2024-05-01T08:00:00.250Z\"}");
  // Reading the normalised text gives an equal turn, so the reordering and the change of offset
  // lose nothing the record compares.
  EXPECT_EQ(read_ok(written), turn);
}

TEST(ConversationTurnJson, TimestampIsUtcWithTheShortestExactFraction) {
  struct Case {
    std::string_view given;
    std::string_view written;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00.250Z", "2024-05-01T10:00:00.250Z"},
      {"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
      {"2024-05-01T10:00:00.000000007Z", "2024-05-01T10:00:00.000000007Z"},
      {"2024-05-01T10:00:01.000Z", "2024-05-01T10:00:01Z"},
  };
  for (const auto& c : cases) {
    ConversationTurn turn = read_ok("{\"role\":\"user\",\"content\":\"\",\"timestamp\":\"" + std::string(c.given) + "\"}");
    const std::string text = to_json_text(turn);
    // The closing quote is part of the searched text, so extra digits or another zone suffix after
    // the expected time would not match.
    EXPECT_NE(text.find("\"timestamp\":\"" + std::string(c.written) + "\""), std::string::npos) << c.given << ": " << text;
  }
}

// Array elements are matched by place: role, content, content_parts, tool_calls, tool_results,
// timestamp. The lists may be null, but their places must be filled, unlike in the object form.
TEST(ConversationTurnJson, ArrayFormNeedsEveryMemberAfterContentParts) {
  ConversationTurn turn = read_ok("[\"tool\",\"done\",null,null,[],\"2024-05-01T10:00:00Z\"]");
  EXPECT_EQ(turn.role, MessageRole::Tool);
  EXPECT_FALSE(turn.content_parts);
  ASSERT_TRUE(turn.tool_results);
  EXPECT_TRUE(turn.tool_results->empty());

  auto short_turn = read_turn("[\"user\",\"hi\"]");
  ASSERT_FALSE(short_turn);
  // Two elements are given, yet the length reported is 3: a missing content_parts is taken as none
  // and counted, and the reader stops at tool_calls, the first place that must be filled.
  EXPECT_EQ(short_turn.error().to_string(),
            "invalid length 3, expected struct ConversationTurn with 6 elements at line 1 column 13");

  // In the array form the result must be present, even if null, although the object form may leave
  // it out.
  auto record = read_tool_call_record("[{\"id\":\"a\",\"tool_name\":\"t\",\"arguments\":{}}]");
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, "invalid length 1, expected struct ToolCallRecord with 2 elements");
  // The error counts four elements because read_error is the last one, but what is missing here is
  // arguments. With that added, the three-element form below is accepted.
  auto request = read_tool_call_request("[\"a\",\"t\"]");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message, "invalid length 2, expected struct ToolCallRequest with 4 elements");
  // What earlier writers wrote, without the read error, still reads.
  auto three = read_tool_call_request("[\"a\",\"t\",{}]");
  ASSERT_TRUE(three) << three.error().to_string();
  EXPECT_FALSE(three->read_error);
}

// Each text breaks one rule, covering a missing, repeated, misspelt or wrongly typed member. The
// role's case matters: "User" is not "user".
TEST(ConversationTurnJson, RefusalsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // The row with an empty message only requires a refusal with a position, since every string
  // starts with the empty one. The rows that end early leave the rest of the wording open in the
  // same way.
  const Case cases[] = {
      {"{\"role\":\"user\",\"content\":\"hi\"}", "missing field `timestamp`"},
      {"{\"role\":\"user\",\"role\":\"user\",\"content\":\"hi\"," + std::string(kStamp) + "}", "duplicate field `role`"},
      {"{\"role\":\"User\",\"content\":\"hi\"," + std::string(kStamp) + "}",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {"{\"role\":\"user\",\"content\":null," + std::string(kStamp) + "}", "invalid type: null, expected a string"},
      {"{\"role\":\"user\",\"content\":\"x\",\"timestamp\":\"yesterday\"}", ""},
      {"{\"role\":\"user\",\"content\":\"x\",\"timestamp\":5}", "invalid type: integer `5`, expected"},
      {"{\"role\":\"user\",\"content\":\"x\",\"tool_calls\":{}," + std::string(kStamp) + "}",
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto turn = read_turn(c.text);
    ASSERT_FALSE(turn) << c.text;
    EXPECT_TRUE(turn.error().has_position()) << c.text;
    EXPECT_TRUE(turn.error().message.starts_with(c.message)) << c.text << " -> " << turn.error().message;
  }
  // is_error has no default: a result that does not say whether it failed is refused.
  auto result = read_tool_result("{\"call_id\":\"c\",\"tool_name\":\"t\",\"content\":1}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "missing field `is_error`");
}

// A role can also be an object with the role's name as its one key, but only with null as the
// value; a payload, an unknown name or a number is refused.
TEST(ConversationTurnJson, RoleReadsItsNameOrTheUnitObjectForm) {
  EXPECT_EQ(read_message_role("\"system\"").value(), MessageRole::System);
  EXPECT_EQ(read_message_role("{\"assistant\":null}").value(), MessageRole::Assistant);
  EXPECT_FALSE(read_message_role("{\"assistant\":1}"));
  EXPECT_FALSE(read_message_role("{\"robot\":null}"));
  EXPECT_FALSE(read_message_role("3"));
}

// The type picks the part's kind, wherever it stands in an object, but in an array it comes first
// and the kind's members follow by place.
TEST(ContentPartJson, TaggedReadingInBothForms) {
  struct Case {
    std::string_view text;
    ContentPart expected;
  };
  // An image's detail reads as none in three ways: as null, as an absent member, and as an array
  // that ends after the data. A member that belongs to another kind, such as mime_type on a text
  // part, is ignored.
  const Case cases[] = {
      {R"({"text":"late tag","type":"text"})", {ContentPart::Text{"late tag"}}},
      {R"({"type":"text","text":"t","mime_type":"ignored"})", {ContentPart::Text{"t"}}},
      {R"({"type":"image","mime_type":"image/png","data_base64":"QQ==","detail":null})",
       {ContentPart::Image{"image/png", "QQ==", std::nullopt}}},
      {R"({"type":"image","mime_type":"image/png","data_base64":"QQ=="})",
       {ContentPart::Image{"image/png", "QQ==", std::nullopt}}},
      {R"(["image","image/jpeg","/9j/"])", {ContentPart::Image{"image/jpeg", "/9j/", std::nullopt}}},
      {R"(["image","image/jpeg","/9j/","low"])", {ContentPart::Image{"image/jpeg", "/9j/", "low"}}},
      {R"(["audio","audio/mpeg","mp3","SUQz"])", {ContentPart::Audio{"audio/mpeg", "mp3", "SUQz"}}},
  };
  for (const auto& c : cases) {
    auto part = read_content_part(c.text);
    ASSERT_TRUE(part) << c.text << " -> " << part.error().to_string();
    EXPECT_EQ(*part, c.expected) << c.text;
  }
  // A missing detail is left out when written, not written as null as a tool call's result is.
  EXPECT_EQ(to_json_text(ContentPart{ContentPart::Image{"image/png", "QQ==", std::nullopt}}),
            R"({"type":"image","mime_type":"image/png","data_base64":"QQ=="})");
}

TEST(ContentPartJson, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Array lengths in these messages leave out the tag: ["image","image/png"] counts as 1 and
  // ["text"] as 0. An empty array has no tag at all, so it is refused for the missing type
  // instead.
  const Case cases[] = {
      {R"({"type":"audio","mime_type":"audio/wav","data_base64":"x"})", "missing field `format`"},
      {R"({"type":"video","url":"x"})", "unknown variant `video`, expected one of `text`, `image`, `audio`"},
      {R"({"type":7,"text":"x"})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":"text","type":"text","text":"x"})", "duplicate field `type`"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"([])", "missing field `type`"},
      {R"(["image","image/png"])", "invalid length 1, expected struct variant ContentPart::Image with 3 elements"},
      {R"(["text"])", "invalid length 0, expected struct variant ContentPart::Text with 1 element"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentPart"},
  };
  for (const auto& c : cases) {
    auto part = read_content_part(c.text);
    ASSERT_FALSE(part) << c.text;
    // Here the whole message is compared, not just its start, so any change of wording shows.
    EXPECT_EQ(part.error().message, c.message) << c.text;
    EXPECT_TRUE(part.error().has_position());
  }
}

// Both spellings of a call without a result must give the same record and the same text.
TEST(ToolCallRecordJson, ResultNullOrAbsentIsNotYetRun) {
  const std::string_view request = R"({"id":"c","tool_name":"t","arguments":{"b":2,"a":1}})";
  for (const std::string& text : {"{\"request\":" + std::string(request) + "}",
                                 "{\"request\":" + std::string(request) + ",\"result\":null}"}) {
    auto record = read_tool_call_record(text);
    ASSERT_TRUE(record) << text;
    EXPECT_FALSE(record->result);
    // The result is written as null even when the input left it out, and the arguments come back
    // with sorted keys.
    EXPECT_EQ(to_json_text(*record),
              R"({"request":{"id":"c","tool_name":"t","arguments":{"a":1,"b":2}},"result":null})");
  }
}

// The conversation is written as its turns' own texts joined by commas, with no added spaces, so
// the array and single-turn forms cannot differ.
TEST(ConversationJson, ReadsAnArrayOfTurnsWhole) {
  const std::string one = turn_with("");
  auto turns = read_conversation("[" + one + "," + one + "]");
  ASSERT_TRUE(turns);
  EXPECT_EQ(turns->size(), 2u);
  EXPECT_EQ(write_conversation(*turns), "[" + to_json_text((*turns)[0]) + "," + to_json_text((*turns)[1]) + "]");

  auto broken = read_conversation("[" + one + ",\n{\"role\":\"user\"}]");
  ASSERT_FALSE(broken);
  // The second turn lacks its timestamp too, but the first missing member in record order is the
  // one reported.
  EXPECT_EQ(broken.error().message, "missing field `content`");
  EXPECT_EQ(broken.error().line, 2u);

  // A single turn is not taken as a conversation of one.
  auto not_array = read_conversation(one);
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().message, "invalid type: map, expected a sequence");
}

// Text is returned only for an object whose type is "text_delta" and whose text is a string. Other
// shapes give nullopt rather than an error, and a number is not turned into text.
TEST(TextDeltaText, OnlyATextDeltaWithStringText) {
  namespace json = core::json;
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  // The second row has a usable text but another type, so it shows that the type is checked and
  // not just the presence of text. The last two rows are not objects at all.
  const Case cases[] = {
      {R"({"type":"text_delta","text":"Hel"})", "Hel"},
      {R"({"type":"input_json_delta","text":"x"})", std::nullopt},
      {R"({"type":"text_delta"})", std::nullopt},
      {R"({"type":"text_delta","text":5})", std::nullopt},
      {R"(["text_delta","x"])", std::nullopt},
      {R"("text_delta")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_delta_text(json::parse(c.text).value()), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace verided::llm
