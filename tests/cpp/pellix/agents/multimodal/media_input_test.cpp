/*
 * Checks how written format names become image and audio formats, how providers are displayed, and
 * how a multimodal input stores what is added to it. The format tests walk tables: each row is
 * parsed, the result is asserted to hold a value before it is read, and the format is then turned
 * back into its name and MIME type. Refused names are examined through the error side of the same
 * result. No client, server or file is involved and the tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pellix/agents/multimodal/media_format.hpp"
#include "pellix/agents/multimodal/media_input.hpp"
#include "pellix/agents/multimodal/media_provider.hpp"

namespace verided::pellix::agents::multimodal {
namespace {

// Reading and writing back is not a plain round trip: "JPG" and "jpeg" both read as Jpeg, which
// has the single written name "jpeg".
TEST(MediaFormat, ImageNamesReadInAnyCaseAndWriteBackLowerCase) {
  struct Case {
    std::string text;
    ImageFormat format;
    std::string_view name, mime;
  };
  const Case cases[] = {
      {"png", ImageFormat::Png, "png", "image/png"},   {"PNG", ImageFormat::Png, "png", "image/png"},
      {"Png", ImageFormat::Png, "png", "image/png"},   {"JPG", ImageFormat::Jpeg, "jpeg", "image/jpeg"},
      {"jpeg", ImageFormat::Jpeg, "jpeg", "image/jpeg"}, {"gif", ImageFormat::Gif, "gif", "image/gif"},
      {"WebP", ImageFormat::Webp, "webp", "image/webp"},
  };
  for (const Case& c : cases) {
    auto format = image_format_from_str(c.text);
    // The assertion ends the test on a failed parse, so the dereferences below never touch an
    // empty result.
    ASSERT_TRUE(format) << c.text;
    EXPECT_EQ(*format, c.format);
    EXPECT_EQ(name(*format), c.name);
    EXPECT_EQ(mime_type(*format), c.mime);
  }
}

TEST(MediaFormat, AudioNamesMapToTheirMimeTypes) {
  struct Case {
    std::string text;
    AudioFormat format;
    std::string_view name, mime;
  };
  const Case cases[] = {
      {"MP3", AudioFormat::Mp3, "mp3", "audio/mpeg"}, {"wav", AudioFormat::Wav, "wav", "audio/wav"},
      {"Ogg", AudioFormat::Ogg, "ogg", "audio/ogg"},  {"flac", AudioFormat::Flac, "flac", "audio/flac"},
      {"m4A", AudioFormat::M4a, "m4a", "audio/mp4"},
  };
  for (const Case& c : cases) {
    auto format = audio_format_from_str(c.text);
    ASSERT_TRUE(format) << c.text;
    EXPECT_EQ(*format, c.format);
    EXPECT_EQ(name(*format), c.name);
    EXPECT_EQ(mime_type(*format), c.mime);
  }
}

// The odd spellings are surrounding ASCII and Unicode spaces, fullwidth letters, a zero-width
// space inside a word, and Cyrillic letters that look like Latin e and o. Each must read as the
// plain name, so matching raw bytes after lower-casing would not be enough.
TEST(MediaFormat, NamesWrittenAsPeopleWriteThemReadAsTheNameTheyPassFor) {
  const std::pair<std::string, ImageFormat> images[] = {
      {" png", ImageFormat::Png}, {"png\n", ImageFormat::Png}, {"\u3000JPG\u00a0", ImageFormat::Jpeg},
      {"\uff50\uff4e\uff47", ImageFormat::Png}, {"g\u200bif", ImageFormat::Gif}, {"w\u0435bp", ImageFormat::Webp},
  };
  for (const auto& [text, format] : images) {
    auto read = image_format_from_str(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, format) << text;
  }
  const std::pair<std::string, AudioFormat> sounds[] = {
      {"wav ", AudioFormat::Wav}, {"\tFLAC", AudioFormat::Flac}, {"\u043egg", AudioFormat::Ogg},
  };
  for (const auto& [text, format] : sounds) {
    auto read = audio_format_from_str(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, format) << text;
  }
}

// The whole name has to match: "pngs" and the MIME type "image/png" are refused, and a name of one
// medium is refused by the other's parser.
TEST(MediaFormat, RefusesOtherNamesRepeatingThemLowerCasedWithTheKnownOnes) {
  struct Case {
    bool image;
    std::string text, shown;
  };
  const Case cases[] = {
      {true, "TIFF", "tiff"},    {true, "image/png", "image/png"}, {true, "", ""},       {true, "mp3", "mp3"},
      {true, "pngs", "pngs"},    {false, "JPG", "jpg"},            {false, "Mp4", "mp4"}, {false, "wave", "wave"},
  };
  const std::string image_known = "; the known formats are \"png\", \"jpeg\", \"jpg\", \"gif\", \"webp\"";
  const std::string audio_known = "; the known formats are \"mp3\", \"wav\", \"ogg\", \"flac\", \"m4a\"";
  for (const Case& c : cases) {
    const auto error = c.image ? image_format_from_str(c.text).error() : audio_format_from_str(c.text).error();
    // For "TIFF" this builds "unsupported image format: tiff" followed by the known image names;
    // for an empty name, nothing stands between the colon's space and the semicolon.
    const std::string message = std::string(c.image ? "unsupported image format: " : "unsupported audio format: ") +
                                c.shown + (c.image ? image_known : audio_known);
    EXPECT_EQ(error.kind(), llm::AgentError::Kind::Configuration) << c.text;
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.to_string(), "configuration error: " + message);
  }
}

TEST(MediaProvider, DisplaysBrandNames) {
  EXPECT_EQ(to_string(VisionProvider::OpenAI), "OpenAI");
  EXPECT_EQ(to_string(VisionProvider::Anthropic), "Anthropic");
  EXPECT_EQ(to_string(VisionProvider::Google), "Google");
  EXPECT_EQ(to_string(AudioProvider::OpenAIWhisper), "OpenAI Whisper");
  EXPECT_EQ(to_string(AudioProvider::Google), "Google");
}

TEST(MultimodalInput, KeepsItemsInTheOrderAddedWithDuplicates) {
  MultimodalInput input;
  const ImageInput image{{0x89, 'P', 'N', 'G'}, std::string("a chart"), ImageFormat::Png};
  input.add_text("first");
  input.add_image(image);
  input.add_text("first");
  input.add_audio(AudioInput{{1, 2}, std::nullopt, AudioFormat::Wav});
  ASSERT_EQ(input.items.size(), 4u);
  // Index 0 is the variant's first alternative, the plain text.
  EXPECT_EQ(input.items[0].index(), 0u);
  EXPECT_EQ(std::get<ImageInput>(input.items[1]), image);
  EXPECT_EQ(std::get<std::string>(input.items[2]), "first");
  EXPECT_EQ(std::get<AudioInput>(input.items[3]).language, std::nullopt);
  EXPECT_EQ(input.prompt, std::nullopt);
}

}  // namespace
}  // namespace verided::pellix::agents::multimodal
