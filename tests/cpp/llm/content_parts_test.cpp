// The small shared pieces of the provider codecs: the part formats of a multimodal turn and
// the guard that drops non-finite sampling values (with its warning).
#include "llm/content_parts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "llm/chat_records.hpp"
#include "llm/sampling_finiteness.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

// The two images differ in having a detail or not, and the audio part has both a MIME type and a
// short format name, since the provider formats pick different ones of these.
std::vector<ContentPart> mixed_parts() {
  return {
      ContentPart{ContentPart::Text{"look"}},
      ContentPart{ContentPart::Image{"image/png", "AAAA", std::nullopt}},
      ContentPart{ContentPart::Image{"image/jpeg", "BBBB", "high"}},
      ContentPart{ContentPart::Audio{"audio/wav", "wav", "CCCC"}},
  };
}

// Dumped objects list their members in alphabetical order, which the expected texts follow.
TEST(ContentParts, EachProviderFormatOfTheSameParts) {
  // The detail member appears only for the image that has one, and audio is sent under its short
  // format name "wav".
  EXPECT_EQ(
      content_parts::to_openai_parts(mixed_parts()).dump(),
      R"([{"text":"look","type":"text"},)"
      R"({"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"},)"
      R"({"image_url":{"detail":"high","url":"data:image/jpeg;base64,BBBB"},"type":"image_url"},)"
      R"({"input_audio":{"data":"CCCC","format":"wav"},"type":"input_audio"}])");
  // Four parts become three blocks: the audio part is left out without a placeholder, and the
  // image detail is not carried over.
  EXPECT_EQ(
      content_parts::to_anthropic_blocks(mixed_parts()).dump(),
      R"([{"text":"look","type":"text"},)"
      R"({"source":{"data":"AAAA","media_type":"image/png","type":"base64"},"type":"image"},)"
      R"({"source":{"data":"BBBB","media_type":"image/jpeg","type":"base64"},"type":"image"}])");
  // Images and audio share one inlineData form here, told apart by MIME type alone, so the short
  // audio format is unused.
  EXPECT_EQ(content_parts::to_google_parts(mixed_parts()).dump(),
            R"([{"text":"look"},{"inlineData":{"data":"AAAA","mimeType":"image/png"}},)"
            R"({"inlineData":{"data":"BBBB","mimeType":"image/jpeg"}},)"
            R"({"inlineData":{"data":"CCCC","mimeType":"audio/wav"}}])");
  const std::vector<ContentPart> audio_only{
      ContentPart{ContentPart::Audio{"audio/mp3", "mp3", "DD"}}};
  // When every part is dropped the result is still an array, not null.
  EXPECT_EQ(content_parts::to_anthropic_blocks(audio_only).dump(), "[]");
}

// The sink is installed before the first call, so the finite value can be shown to log nothing.
TEST(SamplingFiniteness, FiniteValuesPassNonFiniteOnesAreDroppedWithOneWarning) {
  auto sink = observability::CaptureSink::install();
  const auto kept = sampling_finiteness::finite_sampling_number("temperature", "gpt-4o", 0.7);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->dump(), "0.7");
  EXPECT_TRUE(sink->events_for(sampling_finiteness::kTarget).empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(
      sampling_finiteness::finite_sampling_number("temperature", "gpt-4o", nan).has_value());
  // Negative infinity checks that the sign survives into the logged value.
  EXPECT_FALSE(
      sampling_finiteness::finite_sampling_number("presence_penalty", "m", -inf).has_value());
  const auto events = sink->events_for(sampling_finiteness::kTarget);
  sink->uninstall();
  // One event for each dropped value, in call order, so the indexes below can tell them apart.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "pellix.llm.non_finite_sampling_field_dropped");
  EXPECT_EQ(*events[0].field("field"), "temperature");
  EXPECT_EQ(*events[0].field("model"), "gpt-4o");
  // The value is logged as text because JSON has no number for NaN or infinity.
  EXPECT_EQ(*events[0].field("value"), "NaN");
  EXPECT_EQ(*events[1].field("field"), "presence_penalty");
  EXPECT_EQ(*events[1].field("value"), "-inf");
}

}  // namespace
}  // namespace verided::llm
