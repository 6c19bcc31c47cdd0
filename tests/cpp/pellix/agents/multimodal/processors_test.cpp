// The vision and audio processors: the parts each provider is sent, the fixed prompts and
// sampling settings as they arrive on the OpenAI chat and Anthropic messages wire, the
// governance gate before every model call, failures, batches, timestamped transcripts and
// loading media from files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "pellix/agents/multimodal/audio.hpp"
#include "pellix/agents/multimodal/vision.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "multimodal_fixtures.hpp"

namespace verided::pellix::agents::multimodal {
namespace {

using async::testing::run_task;
using core::json::Json;
using verided::testing::LlmProviderFake;

// The default bytes include 0xff and a zero, so treating the data as text or as a C string would
// spoil it. Their base64 form is "/wBh", which the expectations below repeat.
ImageInput png(std::vector<std::uint8_t> bytes = {0xff, 0x00, 'a'}) { return ImageInput{std::move(bytes), "a logo", ImageFormat::Png}; }
// The four bytes of "RIFF" encode to "UklGRg==", with padding, as seen in the expected parts and
// bodies below.
AudioInput wav(std::optional<std::string> language = std::nullopt) {
  return AudioInput{{'R', 'I', 'F', 'F'}, std::move(language), AudioFormat::Wav};
}

// "text:{text}" or "image:{mime}:{data}:{detail or -}" per part.
std::vector<std::string> describe(const std::vector<llm::ContentPart>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<llm::ContentPart::Text>(&part.kind)) {
      out.push_back("text:" + t->text);
    } else if (const auto* i = std::get_if<llm::ContentPart::Image>(&part.kind)) {
      // A missing detail is written as "-", so a row can tell "no detail sent" from a detail of
      // "auto".
      out.push_back("image:" + i->mime_type + ":" + i->data_base64 + ":" + i->detail.value_or("-"));
    } else {
      const auto& a = std::get<llm::ContentPart::Audio>(part.kind);
      // Audio parts read "audio:{mime}:{format}:{data}". This branch takes whatever is neither
      // text nor image, and std::get throws if a part of some other kind ever arrives here.
      out.push_back("audio:" + a.mime_type + ":" + a.format + ":" + a.data_base64);
    }
  }
  return out;
}

// The fake has to be declared before the client, whose initializer needs the fake's URL. Tests
// that check request counts per table row build a separate fake instead of using this one.
class Processors : public ::testing::Test {
 protected:
  verided::testing::PostureGuard not_required_{false};
  LlmProviderFake fake_{std::string(testing::kMediaKey)};
  std::shared_ptr<const llm::LlmClient> client_ = testing::fake_client(fake_);
};

// OpenAI and Google get the text first, Anthropic the image first. Without a chosen detail OpenAI
// is sent "auto"; for the other two a requested High is dropped rather than passed on.
TEST_F(Processors, EachVisionProviderGetsItsPartOrderAndOnlyOpenAiTheDetail) {
  struct Case {
    VisionProvider provider;
    std::optional<VisionDetail> detail;
    std::vector<std::string> parts;
    std::string_view model;
  };
  const std::vector<Case> cases = {
      {VisionProvider::OpenAI, std::nullopt, {"text:What is it?", "image:image/png:/wBh:auto"}, "gpt-4o"},
      {VisionProvider::OpenAI, VisionDetail::Low, {"text:What is it?", "image:image/png:/wBh:low"}, "gpt-4o"},
      {VisionProvider::Anthropic, VisionDetail::High, {"image:image/png:/wBh:-", "text:What is it?"},
       "claude-3-sonnet-20240229"},
      {VisionProvider::Google, VisionDetail::High, {"text:What is it?", "image:image/png:/wBh:-"}, "gemini-1.5-pro"},
  };
  for (const auto& c : cases) {
    // Building parts sends nothing, so a Google processor can be checked here although the client
    // has only OpenAI and Anthropic configured.
    VisionProcessor processor(c.provider, client_, c.detail);
    EXPECT_EQ(describe(processor.image_parts(png(), "What is it?")), c.parts);
    EXPECT_EQ(processor.model(), c.model);
  }
  // A model given explicitly wins over the provider's default.
  EXPECT_EQ(VisionProcessor(VisionProvider::Google, client_, std::nullopt, "my-model").model(), "my-model");
  EXPECT_EQ(AudioProcessor(AudioProvider::OpenAIWhisper, client_).model(), "gpt-4o");
  EXPECT_EQ(AudioProcessor(AudioProvider::Google, client_).model(), "gemini-1.5-pro");
  // The language is appended to whatever prompt is passed, as a sentence of its own, and a missing
  // language is written as "auto" instead of being left out.
  EXPECT_EQ(describe(AudioProcessor::audio_parts(wav("en"), "Transcribe this audio.")),
            (std::vector<std::string>{"text:Transcribe this audio. Source language: en.", "audio:audio/wav:wav:UklGRg=="}));
  EXPECT_EQ(describe(AudioProcessor::audio_parts(wav(), "Go.")),
            (std::vector<std::string>{"text:Go. Source language: auto.", "audio:audio/wav:wav:UklGRg=="}));
}

TEST_F(Processors, AnOpenAiVisionRequestCarriesTheFixedPromptSeedAndLimit) {
  fake_.set_reply_text("a red square");
  // The capture has to exist before the call, because the event is emitted while the image is
  // being analysed.
  verided::testing::DiagCapture capture(observability::Level::Debug);
  VisionProcessor processor(VisionProvider::OpenAI, client_);
  auto answer = run_task(processor.analyze_image(png(), "What is it?"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "a red square");
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  const Json body = testing::body_of(sent[0]);
  EXPECT_EQ(body.find("model")->as_string(), "gpt-4o");
  EXPECT_EQ(body.find("seed")->as_int(), 42);
  // The limit is accepted under either of the two field names OpenAI's chat API uses, so the test
  // fixes the value 4096 and not the spelling.
  const Json* limit = body.find("max_tokens") ? body.find("max_tokens") : body.find("max_completion_tokens");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->as_number(), 4096);
  // A null pointer means the field is absent: no temperature is sent, not even a default one.
  EXPECT_EQ(body.find("temperature"), nullptr);
  EXPECT_EQ(testing::message_text(body, 0), kVisionSystemPrompt);
  // Comparing the dumped array pins the order of the parts and also fails on any additional field.
  // OpenAI takes the image as a data URL, with the MIME type and base64 text in one string.
  EXPECT_EQ(body.find("messages")->as_array()[1].find("content")->dump(),
            R"([{"text":"What is it?","type":"text"},{"image_url":{"detail":"auto","url":"data:image/png;base64,/wBh"},"type":"image_url"}])");
  const auto events = capture.events_for("pellix_agents::multimodal::vision");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "analyzing image");
  EXPECT_EQ(*events[0].field("provider"), "OpenAI");
  EXPECT_EQ(*events[0].field("model"), "gpt-4o");
  EXPECT_EQ(*events[0].field("image_format"), "png");
  // The size logged is that of the raw image, 3 bytes, and not the 4 characters of its base64
  // form.
  EXPECT_EQ(*events[0].field("image_size"), "3");
}

// High is requested on purpose: the exact body comparison at the end shows that it leaves no trace
// in the request.
TEST_F(Processors, AnAnthropicVisionRequestPutsTheImageFirstWithoutDetail) {
  fake_.set_reply_text("a cat");
  VisionProcessor processor(VisionProvider::Anthropic, client_, VisionDetail::High);
  auto answer = run_task(processor.analyze_image(png(), "Who is this?"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "a cat");
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/messages");
  const Json body = testing::body_of(sent[0]);
  EXPECT_EQ(body.find("model")->as_string(), "claude-3-sonnet-20240229");
  EXPECT_EQ(body.find("max_tokens")->as_number(), 4096);
  // Anthropic carries the system prompt in a field of its own, so the user turn is message 0 here
  // and not 1. Dumping both sides also requires the field to be a plain JSON string.
  EXPECT_EQ(body.find("system")->dump(), Json(std::string(kVisionSystemPrompt)).dump());
  // Unlike the OpenAI form, the data is bare base64 and the MIME type stands in a separate field.
  EXPECT_EQ(body.find("messages")->as_array()[0].find("content")->dump(),
            R"([{"source":{"data":"/wBh","media_type":"image/png","type":"base64"},"type":"image"},{"text":"Who is this?","type":"text"}])");
}

// Both ways of transcribing share the model, the seed and the shape of the body. They differ in
// their prompts and in what they do with the reply.
TEST_F(Processors, AudioRequestsCarryTheirPromptsAndTheClipOnTheWire) {
  struct Case {
    std::string name;
    bool timestamps;
    std::string_view system_prompt;
    std::string_view user_text;
  };
  const std::vector<Case> cases = {
      {"plain", false, kTranscribeSystemPrompt, "Transcribe this audio. Source language: en."},
      {"timestamps", true, kTimestampsSystemPrompt,
       "Transcribe this audio with timestamps. Return JSON with 'text' and 'segments' fields. Source language: en."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LlmProviderFake fake{std::string(testing::kMediaKey)};
    // Both rows receive the same JSON reply. The plain call must return it untouched as a string,
    // while the timestamped call must parse it into text and one segment.
    fake.set_reply_text(R"({"text":"hello","segments":[{"start":0,"end":1.5,"text":"hello"}]})");
    AudioProcessor processor(AudioProvider::OpenAIWhisper, testing::fake_client(fake));
    if (c.timestamps) {
      auto transcript = run_task(processor.transcribe_with_timestamps(wav("en")));
      ASSERT_TRUE(transcript) << transcript.error().to_string();
      EXPECT_EQ(*transcript, (TimestampedTranscript{"hello", {{0.0, 1.5, "hello"}}}));
    } else {
      auto transcript = run_task(processor.transcribe(wav("en")));
      ASSERT_TRUE(transcript) << transcript.error().to_string();
      EXPECT_EQ(*transcript, R"({"text":"hello","segments":[{"start":0,"end":1.5,"text":"hello"}]})");
    }
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    const Json body = testing::body_of(sent[0]);
    EXPECT_EQ(body.find("model")->as_string(), "gpt-4o");
    EXPECT_EQ(body.find("seed")->as_int(), 42);
    EXPECT_EQ(testing::message_text(body, 0), c.system_prompt);
    // The user text is spliced into the expected JSON without escaping, which works because the
    // prompts contain single quotes but no double quotes or backslashes.
    EXPECT_EQ(body.find("messages")->as_array()[1].find("content")->dump(),
              R"([{"text":")" + std::string(c.user_text) +
                  R"(","type":"text"},{"input_audio":{"data":"UklGRg==","format":"wav"},"type":"input_audio"}])");
  }
}

// The gate is consulted before anything is sent, so a refusal leaves the fake without requests.
// The Google call is refused in the same way although the client has no Google endpoint
// configured.
TEST_F(Processors, RefusalsSendNothingAndClientFailuresNameTheProviderWithStatusZero) {
  auto refuser = testing::refusing("media not cleared");
  VisionProcessor vision(VisionProvider::OpenAI, client_, std::nullopt, std::nullopt, refuser);
  auto refused = run_task(vision.analyze_image(png(), "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: media not cleared");
  AudioProcessor audio(AudioProvider::Google, client_, std::nullopt, refuser);
  auto refused_audio = run_task(audio.transcribe(wav()));
  ASSERT_FALSE(refused_audio);
  EXPECT_EQ(refused_audio.error().to_string(),
            "hook blocked execution: outbound llm_call to 'gemini-1.5-pro' blocked by governance: media not cleared");
  // One gate serves both processors, so its record shows one question per call, in call order,
  // each with the model that would have been used.
  EXPECT_EQ(refuser->asked(), (std::vector<std::string>{"llm_call:gpt-4o", "llm_call:gemini-1.5-pro"}));
  EXPECT_TRUE(fake_.requests().empty());

  struct Case {
    // A common signature lets one loop drive all three calls. Each call is made only inside the
    // loop, after its failing reply has been scripted.
    std::function<async::Task<Result<std::string, AgentError>>()> call;
    std::string prefix;
  };
  VisionProcessor open_vision(VisionProvider::OpenAI, client_);
  AudioProcessor whisper(AudioProvider::OpenAIWhisper, client_);
  // The lambdas capture these by reference, so they have to stay alive until the loop has
  // finished.
  const ImageInput image = png();
  const AudioInput clip = wav();
  const std::vector<Case> cases = {
      {[&] { return open_vision.analyze_image(image, "x"); }, "LLM API error from OpenAI: 0 vision analysis failed: "},
      {[&] { return whisper.transcribe(clip); }, "LLM API error from OpenAI Whisper: 0 audio transcription failed: "},
      {[&]() -> async::Task<Result<std::string, AgentError>> {
         // This lambda is itself a coroutine and reaches its captures through the closure object.
         // The table keeps that object alive while the task runs; a temporary lambda would leave
         // the captures dangling after a suspension. Only the text is returned, to fit the common
         // signature.
         auto t = co_await whisper.transcribe_with_timestamps(clip);
         if (!t) co_return unexpected(t.error());
         co_return t->text;
       },
       "LLM API error from OpenAI Whisper: 0 audio transcription with timestamps failed: "},
  };
  for (const auto& c : cases) {
    fake_.script({LlmProviderFake::status_reply(503, R"({"error":"overloaded"})")});
    auto failed = run_task(c.call());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AgentError::Kind::LlmApi);
    // The server's 503 does not become the error's status, which stays 0. It can be found only in
    // the message text, as checked below.
    EXPECT_EQ(failed.error().status(), 0);
    EXPECT_TRUE(failed.error().to_string().starts_with(c.prefix)) << failed.error().to_string();
    EXPECT_NE(failed.error().to_string().find("503"), std::string::npos) << failed.error().to_string();
  }
}

// An empty batch is an error rather than an empty list of answers, and it is detected before any
// request is made.
TEST_F(Processors, ABatchRunsImagesInOrderAndStopsAtTheFirstFailure) {
  VisionProcessor processor(VisionProvider::OpenAI, client_);
  EXPECT_EQ(run_task(processor.analyze_batch({}, "x")).error().to_string(),
            "configuration error: analyze_batch requires at least one image");
  EXPECT_TRUE(fake_.requests().empty());

  fake_.script({testing::openai_reply("one"), testing::openai_reply("two"), testing::openai_reply("three")});
  auto all = run_task(processor.analyze_batch({png({1}), png({2}), png({3})}, "x"));
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, (std::vector<std::string>{"one", "two", "three"}));
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each image is a single byte, 1, 2 or 3, so its base64 text identifies it: byte 1 must appear
    // in the first request as "AQ==". This ties the order of requests to the order of images,
    // which the scripted replies alone could not prove.
    EXPECT_NE(sent[i].body.find("data:image/png;base64," + core::base64::encode(std::string(1, char(i + 1)))),
              std::string::npos);
  }

  // Two replies are scripted for three images. The first image succeeds, but its answer is lost to
  // the caller, who gets only the error. The fake's count carries on from above: 3 earlier
  // requests plus 2 make the 5 expected below.
  fake_.script({testing::openai_reply("one"), LlmProviderFake::status_reply(500, R"({"error":"boom"})")});
  auto broken = run_task(processor.analyze_batch({png({1}), png({2}), png({3})}, "x"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("LLM API error from OpenAI: 0 vision analysis failed: "));
  EXPECT_EQ(fake_.requests().size(), 5u);  // the third image was never sent
}

// Parsing never fails: a reply that is not an object with a string "text" becomes the text itself,
// without segments. Surrounding spaces and unknown keys are tolerated.
TEST(TimestampedTranscript, OnlyTheRequestedJsonGivesSegments) {
  struct Case {
    std::string reply;
    TimestampedTranscript expected;
  };
  // A Markdown fence is not stripped, so even valid JSON inside one is kept whole as plain text.
  const std::string fenced = "```json\n{\"text\":\"hi\",\"segments\":[]}\n```";
  // A "text" of the wrong type discards good segments too, whereas bad "segments" leave the text
  // intact. In the last row entries are judged one by one: of eight, six go for a missing end, a
  // number written as a string, a non-object, a non-string text or a wrongly cased key, and two
  // remain, in order. Numbers in strings are not converted.
  const std::vector<Case> cases = {
      {R"( {"text":"hi","segments":[{"start":0,"end":1.5,"text":"hi"}],"lang":"en"} )", {"hi", {{0, 1.5, "hi"}}}},
      {fenced, {fenced, {}}},
      {"Sure, here is the transcript.", {"Sure, here is the transcript.", {}}},
      {R"({"text":5,"segments":[{"start":0,"end":1,"text":"x"}]})", {R"({"text":5,"segments":[{"start":0,"end":1,"text":"x"}]})", {}}},
      {"{}", {"{}", {}}},
      {"[1,2]", {"[1,2]", {}}},
      {R"({"text":"t"})", {"t", {}}},
      {R"({"text":"t","segments":{"start":0}})", {"t", {}}},
      {R"({"text":"t","segments":[{"start":0,"text":"no end"},{"start":"0","end":1,"text":"string start"},)"
       R"({"start":"1.5","end":2,"text":"number in a string"},{"start":2,"end":3,"text":"kept"},7,)"
       R"({"start":3,"end":4,"text":9},{"Start":4,"end":5,"text":"case"},{"start":5,"end":6.25,"text":"kept too"}]})",
       {"t", {{2, 3, "kept"}, {5, 6.25, "kept too"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamped_transcript(c.reply), c.expected) << c.reply;
}

TEST(MediaFiles, TheExtensionNamesTheFormatAndTheFileGivesTheBytes) {
  // The process id in the directory name keeps test processes running at the same time out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("media_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path, std::ios::binary) << "BYTES";
    return path;
  };
  struct Case {
    std::string file;
    bool audio;
    std::string outcome;  // the format name, or the error
  };
  // Only the last extension counts: "my.scan.webp" is webp and "archive.tar.gz" is gz. A name such
  // as ".png" has no extension under std::filesystem rules, because a leading dot belongs to the
  // stem. Every file listed is really written, so the errors come from the name and not from
  // reading.
  const std::vector<Case> cases = {
      {"photo.JPG", false, "jpeg"},
      {"my.scan.webp", false, "webp"},
      {"clip.M4A", true, "m4a"},
      {"archive.tar.gz", false, "configuration error: unsupported image format: gz; the known formats are \"png\", \"jpeg\", \"jpg\", \"gif\", \"webp\""},
      {"song.tiff", true, "configuration error: unsupported audio format: tiff; the known formats are \"mp3\", \"wav\", \"ogg\", \"flac\", \"m4a\""},
      {"noext", false, "configuration error: cannot determine image format: file has no extension: "},
      {".png", false, "configuration error: cannot determine image format: file has no extension: "},
      {".wav", true, "configuration error: cannot determine audio format: file has no extension: "},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.file);
    std::string outcome;
    if (c.audio) {
      auto input = AudioInput::from_file(path);
      if (input) {
        outcome = std::string(name(input->format));
        // The bytes written are not real audio, so the format can come only from the extension.
        EXPECT_EQ(input->data, (std::vector<std::uint8_t>{'B', 'Y', 'T', 'E', 'S'}));
        EXPECT_EQ(input->language, std::nullopt);
      } else {
        outcome = input.error().to_string();
      }
    } else {
      auto input = ImageInput::from_file(path);
      if (input) {
        outcome = std::string(name(input->format));
        EXPECT_EQ(input->data.size(), 5u);
        EXPECT_EQ(input->description, std::nullopt);
      } else {
        outcome = input.error().to_string();
      }
    }
    // The path is known only at run time, so expected errors that end in ": " get it appended
    // here. The messages about unsupported formats do not contain the path and are compared as
    // they stand.
    const std::string expected = c.outcome.ends_with(": ") ? c.outcome + path : c.outcome;
    EXPECT_EQ(outcome, expected) << c.file;
  }
  // This name has a valid extension but was never written, so the format check passes and the
  // failure comes from opening the file.
  const std::string missing = (dir / "missing.png").string();
  EXPECT_EQ(ImageInput::from_file(missing).error().to_string(),
            "configuration error: failed to read image file " + missing + ": No such file or directory");
  // The checks above are all EXPECTs, which do not end the test, so the directory is removed even
  // when a row fails.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace verided::pellix::agents::multimodal
