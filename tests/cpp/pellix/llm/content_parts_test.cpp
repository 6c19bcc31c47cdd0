// The small shared pieces of the provider codecs: the part formats of a multimodal turn,
// the guard that drops non-finite sampling values (with its warning), the reasoning-family
// classification of model names, the caller model check and the hexadecimal-digit test.
#include "pellix/llm/content_parts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "observability/diag.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/provider_checks.hpp"
#include "pellix/llm/sampling_finiteness.hpp"

namespace verided::pellix::llm {
namespace {

// One list for all three providers: a text, an image without a detail level, an image with one,
// and an audio clip. The two images let a single expected string show both the omitted and the
// written detail.
std::vector<ContentPart> mixed_parts() {
  return {
      ContentPart{ContentPart::Text{"look"}},
      ContentPart{ContentPart::Image{"image/png", "AAAA", std::nullopt}},
      ContentPart{ContentPart::Image{"image/jpeg", "BBBB", "high"}},
      ContentPart{ContentPart::Audio{"audio/wav", "wav", "CCCC"}},
  };
}

TEST(ContentParts, EachProviderFormatOfTheSameParts) {
  // OpenAI gets each image as a data URL joined from media type and base64 data, and audio by its
  // short format name instead of its media type. The text is compared verbatim, so member order
  // counts too: detail stands before url.
  EXPECT_EQ(
      content_parts::to_openai_parts(mixed_parts()).dump(),
      R"([{"text":"look","type":"text"},)"
      R"({"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"},)"
      R"({"image_url":{"detail":"high","url":"data:image/jpeg;base64,BBBB"},"type":"image_url"},)"
      R"({"input_audio":{"data":"CCCC","format":"wav"},"type":"input_audio"}])");
  // Four parts give three blocks: the audio has no block here and is left out without an error.
  // The detail level of the second image is dropped as well.
  EXPECT_EQ(
      content_parts::to_anthropic_blocks(mixed_parts()).dump(),
      R"([{"text":"look","type":"text"},)"
      R"({"source":{"data":"AAAA","media_type":"image/png","type":"base64"},"type":"image"},)"
      R"({"source":{"data":"BBBB","media_type":"image/jpeg","type":"base64"},"type":"image"}])");
  // Google parts have no type member. Images and audio share the inlineData shape, so the audio is
  // described by its media type and its short format name goes unused.
  EXPECT_EQ(content_parts::to_google_parts(mixed_parts()).dump(),
            R"([{"text":"look"},{"inlineData":{"data":"AAAA","mimeType":"image/png"}},)"
            R"({"inlineData":{"data":"BBBB","mimeType":"image/jpeg"}},)"
            R"({"inlineData":{"data":"CCCC","mimeType":"audio/wav"}}])");
  // When the dropped audio was the sole part, the result is an empty array, not null and not a
  // placeholder block.
  const std::vector<ContentPart> audio_only{
      ContentPart{ContentPart::Audio{"audio/mp3", "mp3", "DD"}}};
  EXPECT_EQ(content_parts::to_anthropic_blocks(audio_only).dump(), "[]");
}

TEST(SamplingFiniteness, FiniteValuesPassNonFiniteOnesAreDroppedWithOneWarning) {
  // Installed ahead of the finite call, so that the empty event list after it proves that a good
  // value raises no warning.
  auto sink = observability::CaptureSink::install();
  const auto kept = sampling_finiteness::finite_sampling_number("temperature", "gpt-4o", 0.7);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->dump(), "0.7");
  EXPECT_TRUE(sink->events_for(sampling_finiteness::kTarget).empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The two refused calls differ in field, model and value, so each event below can be matched to
  // the call that caused it. Negative infinity also shows that the sign is kept in the text.
  EXPECT_FALSE(
      sampling_finiteness::finite_sampling_number("temperature", "gpt-4o", nan).has_value());
  EXPECT_FALSE(
      sampling_finiteness::finite_sampling_number("presence_penalty", "m", -inf).has_value());
  const auto events = sink->events_for(sampling_finiteness::kTarget);
  sink->uninstall();
  // One event per dropped value, in call order; the indexing below depends on this count.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "pellix.llm.non_finite_sampling_field_dropped");
  EXPECT_EQ(*events[0].field("field"), "temperature");
  EXPECT_EQ(*events[0].field("model"), "gpt-4o");
  EXPECT_EQ(*events[0].field("value"), "NaN");
  EXPECT_EQ(*events[1].field("field"), "presence_penalty");
  EXPECT_EQ(*events[1].field("value"), "-inf");
}

TEST(ClassifyReasoningModel, FamiliesByName) {
  struct Case {
    std::string_view model;
    bool o_series;
    bool reasoning;
  };
  // A name counts as o-series when o1, o3 or o4 stands as its own piece. A letter before it rules
  // it out (foo1, pro3), as does a digit after it (o10), but a letter after it does not (o1mini).
  // In o10-o3 the search goes on past the failed o10 and finds o3. The gpt-5 and gpt5 forms match
  // inside a longer name, set only the reasoning flag, and are case-sensitive, so GPT-5 is
  // refused.
  const Case cases[] = {
      {"gpt-5-mini", false, true}, {"my-gpt5", false, true}, {"GPT-5", false, false},
      {"o1", true, true},          {"o3-mini", true, true},  {"azure.o4", true, true},
      {"o1_preview", true, true},  {"o1mini", true, true},   {"o10", false, false},
      {"foo1", false, false},      {"pro3", false, false},   {"o10-o3", true, true},
      {"gpt-4o", false, false},    {"", false, false},       {"o", false, false},
      {"o2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openai::classify_reasoning_model(c.model),
              (openai::ReasoningModelFlags{c.o_series, c.reasoning}))
        << c.model;
  }
}

TEST(CheckCallerModel, AcceptsProviderIdsRefusesOthersByLengthAndFingerprint) {
  // Dots are refused only when a whole path segment is exactly two of them: a..b and a/.../b pass
  // here, while a/../b and a lone .. fail below.
  for (std::string_view ok :
       {"claude-sonnet-4-6", "meta.llama3-70b-instruct-v1:0", "org/model@v2", "a..b", "a/.../b"}) {
    EXPECT_TRUE(check_caller_model(ok).has_value()) << ok;
  }
  // One character past the limit; the check after the loop shows that 256 still passes. The string
  // is named because the table holds only a view of it, which must stay valid through the loop.
  const std::string long_id(257, 'a');
  for (std::string_view bad :
       {std::string_view(""), std::string_view(long_id), std::string_view("a b"),
        std::string_view("a?b"), std::string_view("a/../b"), std::string_view("..")}) {
    const auto refused = check_caller_model(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    // The refusal gives length and fingerprint in place of the id. For "a b" the length is 3, and
    // the fingerprint is recomputed here with the same function the message uses.
    EXPECT_EQ(refused.error().to_string(), "caller_model failed validation (length " +
                                               std::to_string(bad.size()) + ", fingerprint " +
                                               value_fingerprint(bad) + ")");
  }
  EXPECT_TRUE(check_caller_model(std::string(256, 'a')).has_value());
  EXPECT_EQ(to_string(LlmProvider::Docker), "Docker");
  EXPECT_EQ(to_string(LlmProvider::HuggingFace), "HuggingFace");
}

TEST(IsHexDigit, HexAndDecimal) {
  // The first flag stands for hexadecimal, the second for decimal, so '7' sets both and 'a' only
  // the first.
  EXPECT_EQ(is_hex_digit('7'), (HexDigit{true, true}));
  EXPECT_EQ(is_hex_digit('a'), (HexDigit{true, false}));
  EXPECT_EQ(is_hex_digit('F'), (HexDigit{true, false}));
  EXPECT_EQ(is_hex_digit('g'), (HexDigit{false, false}));
  // In ASCII the slash comes directly before '0', so this guards the lower edge of the digit
  // range, as 'g' guards the edge after 'f'.
  EXPECT_EQ(is_hex_digit('/'), (HexDigit{false, false}));
}

}  // namespace
}  // namespace verided::pellix::llm
