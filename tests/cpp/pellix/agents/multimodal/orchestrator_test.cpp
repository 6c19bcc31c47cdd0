// The multimodal orchestrator: items turned into text in order, the numbered context, the
// synthesis request on the wire, the answer without any model call for text alone, the
// missing-processor and empty-input refusals, and how its governance reaches processors.
#include "pellix/agents/multimodal/orchestrator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_task.hpp"
#include "multimodal_fixtures.hpp"

namespace verided::pellix::agents::multimodal {
namespace {

using async::testing::run_task;
using core::json::Json;
using verided::testing::LlmProviderFake;

// Fills the fields directly instead of going through the add methods, so a whole input fits in one
// expression. Leaving out the prompt leaves it as nullopt, which is a different case from having
// one: it decides whether text alone is sent to a model.
MultimodalInput input_of(std::vector<MultimodalItem> items, std::optional<std::string> prompt = std::nullopt) {
  MultimodalInput input;
  input.items = std::move(items);
  input.prompt = std::move(prompt);
  return input;
}

// Three bytes are enough here, since the tests in this file assert nothing about the media bytes
// that are sent.
ImageInput gif() { return ImageInput{{'G', 'I', 'F'}, std::nullopt, ImageFormat::Gif}; }
AudioInput mp3() { return AudioInput{{'I', 'D', '3'}, std::nullopt, AudioFormat::Mp3}; }

// Member order matters: the client's initializer asks the fake for its URL, so the fake has to be
// constructed first. The guard comes before both and, as members are destroyed in reverse,
// outlasts them.
class Orchestrator : public ::testing::Test {
 protected:
  verided::testing::PostureGuard not_required_{false};
  LlmProviderFake fake_{std::string(testing::kMediaKey)};
  std::shared_ptr<const llm::LlmClient> client_ = testing::fake_client(fake_);

  // The user turn of an OpenAI request as text: the plain content, or the text parts.
  static std::string user_text(const Json& body) {
    // Message 0 is the system prompt, so the user turn is at index 1. For content made of parts
    // the text is taken from part 0, which holds for OpenAI requests because they put the text
    // ahead of the image or clip.
    const Json& content = *body.find("messages")->as_array()[1].find("content");
    if (content.is_string()) return content.as_string();
    return content.as_array()[0].find("text")->as_string();
  }
};

// With no prompt and no media there is nothing to synthesise, so the numbered context itself is
// the answer. Numbers start at 1 and a blank line separates the blocks.
TEST_F(Orchestrator, TextAloneWithoutAPromptIsAnsweredWithTheContext) {
  MultimodalOrchestrator orchestrator(client_);
  auto answer = run_task(orchestrator.process(input_of({std::string("a"), std::string("b")})));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "[TEXT #1]\na\n\n[TEXT #2]\nb");
  EXPECT_TRUE(fake_.requests().empty());
}

// The prompt travels as the user turn while the context goes into the system prompt through the
// template. The second row shows that every {context} in a template is replaced; the third shows
// that a template without one is sent unchanged, so the context then does not reach the model at
// all.
TEST_F(Orchestrator, APromptSendsTheContextToTheSynthesisModel) {
  struct Case {
    std::optional<std::string> synthesis_model;
    std::optional<std::string> template_text;
    std::string model;
    std::string system_prompt;
  };
  const std::string context = "[TEXT #1]\na\n\n[TEXT #2]\nb";
  // The default template is expected to end in "{context}", which is 9 characters long. Cutting
  // those 9 and appending the context gives the expected system prompt; text added after the
  // placeholder in the default template would break the first row.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "gpt-4o", std::string(kDefaultSynthesisTemplate.substr(0, kDefaultSynthesisTemplate.size() - 9)) + context},
      {"gpt-4o-mini", "Context: {context} / again: {context}", "gpt-4o-mini", "Context: " + context + " / again: " + context},
      {std::nullopt, "No placeholder here.", "gpt-4o", "No placeholder here."},
  };
  for (const auto& c : cases) {
    // Each row gets its own fake, so the check for exactly one request is not disturbed by earlier
    // rows.
    LlmProviderFake fake{std::string(testing::kMediaKey)};
    fake.set_reply_text("synthesised");
    MultimodalOrchestrator orchestrator(testing::fake_client(fake), c.synthesis_model);
    if (c.template_text) orchestrator.set_synthesis_prompt(*c.template_text);
    auto answer = run_task(orchestrator.process(input_of({std::string("a"), std::string("b")}, "Compare them.")));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(*answer, "synthesised");
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    const Json body = testing::body_of(sent[0]);
    EXPECT_EQ(body.find("model")->as_string(), c.model);
    EXPECT_EQ(body.find("seed")->as_int(), 42);
    EXPECT_EQ(testing::message_text(body, 0), c.system_prompt);
    EXPECT_EQ(user_text(body), "Compare them.");
  }
}

// Media forces a synthesis call even without a prompt, and a default user text then takes the
// prompt's place. Items share one counter across kinds, so the audio after the image is #2 and not
// #1.
TEST_F(Orchestrator, ImagesAndAudioAreTurnedIntoTextInOrderAndNumberedWithTheTexts) {
  // Scripted replies are used up in request order: image, audio, then synthesis. A change in
  // processing order would hand the wrong text to the wrong step.
  fake_.script({testing::openai_reply("a drawing"), testing::openai_reply("some speech"),
                testing::openai_reply("the answer")});
  MultimodalOrchestrator orchestrator(client_, std::nullopt);
  // The vision model is overridden so that its request can be told apart from the synthesis, which
  // uses "gpt-4o".
  orchestrator.set_vision_processor(VisionProcessor(VisionProvider::OpenAI, client_, std::nullopt, "gpt-4.1"));
  orchestrator.set_audio_processor(AudioProcessor(AudioProvider::OpenAIWhisper, client_));
  auto answer = run_task(orchestrator.process(input_of({gif(), mp3()})));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, "the answer");
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 3u);
  const Json vision = testing::body_of(sent[0]);
  EXPECT_EQ(vision.find("model")->as_string(), "gpt-4.1");
  EXPECT_EQ(user_text(vision), "Describe this image in detail.");
  EXPECT_EQ(user_text(testing::body_of(sent[1])), "Transcribe this audio. Source language: auto.");
  const Json synthesis = testing::body_of(sent[2]);
  EXPECT_EQ(synthesis.find("model")->as_string(), "gpt-4o");
  // Only the end is compared because the default template's own wording comes first. The two
  // leading newlines belong to the template, since the context starts directly with its first
  // bracket.
  EXPECT_TRUE(testing::message_text(synthesis, 0).ends_with("\n\n[IMAGE #1]\na drawing\n\n[AUDIO #2]\nsome speech"));
  EXPECT_EQ(user_text(synthesis), "Synthesize the above multimodal content into a coherent response.");
}

// A missing processor is an error, not a skipped item. In the second row the text ahead of the
// image does not rescue the call, and in the third a configured vision processor does not stand in
// for the audio one.
TEST_F(Orchestrator, RefusalsBeforeAnyModelCall) {
  struct Case {
    std::string name;
    MultimodalInput input;
    bool with_vision;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", input_of({}), false, "configuration error: multimodal input is empty: at least one item is required"},
      {"image without vision", input_of({std::string("first"), gif(), std::string("never reached")}), false,
       "configuration error: image input provided but no VisionProcessor is configured; call set_vision_processor() "
       "first"},
      {"audio without audio", input_of({mp3()}, "prompt"), true,
       "configuration error: audio input provided but no AudioProcessor is configured; call set_audio_processor() "
       "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultimodalOrchestrator orchestrator(client_);
    if (c.with_vision) orchestrator.set_vision_processor(VisionProcessor(VisionProvider::OpenAI, client_));
    auto answer = run_task(orchestrator.process(c.input));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), c.error);
  }
  // The rows share the fixture's fake, so this one check after the loop covers them all.
  EXPECT_TRUE(fake_.requests().empty());
}

// A processor without an interceptor takes the orchestrator's when it is set, while one that
// brought its own keeps it.
TEST_F(Orchestrator, TheOrchestratorsGovernanceReachesProcessorsWithoutTheirOwn) {
  auto orchestration_gate = testing::refusing("synthesis not cleared");
  MultimodalOrchestrator orchestrator(client_, std::nullopt, orchestration_gate);
  orchestrator.set_audio_processor(AudioProcessor(AudioProvider::Google, client_));
  auto own_gate = testing::allowing();
  orchestrator.set_vision_processor(VisionProcessor(VisionProvider::OpenAI, client_, std::nullopt, std::nullopt, own_gate));
  // These compare shared pointers, so the very same gate object must be in use, not merely one
  // with the same verdict.
  EXPECT_EQ(orchestrator.audio()->interceptor(), orchestration_gate);
  EXPECT_EQ(orchestrator.vision()->interceptor(), own_gate);

  // The image passes its own gate; the synthesis is refused by the orchestrator's.
  auto answer = run_task(orchestrator.process(input_of({gif()})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(),
            "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: synthesis not cleared");
  // The single request is the image analysis. The synthesis also targets "gpt-4o", yet the image's
  // gate was asked only once, which shows that the synthesis is judged by the orchestrator's gate
  // alone.
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(own_gate->asked(), std::vector<std::string>{"llm_call:gpt-4o"});

  // The audio processor was lent the orchestrator's gate: nothing is sent for it.
  auto audio_answer = run_task(orchestrator.process(input_of({mp3()})));
  ASSERT_FALSE(audio_answer);
  EXPECT_EQ(audio_answer.error().to_string(),
            "hook blocked execution: outbound llm_call to 'gemini-1.5-pro' blocked by governance: synthesis not cleared");
  EXPECT_EQ(fake_.requests().size(), 1u);

  // A gate adopted later reaches a processor set before it.
  MultimodalOrchestrator late(client_);
  late.set_vision_processor(VisionProcessor(VisionProvider::OpenAI, client_));
  // The order of calls is reversed here: setting the interceptor has to update processors already
  // held, not only those set afterwards.
  late.with_interceptor(orchestration_gate);
  EXPECT_EQ(late.vision()->interceptor(), orchestration_gate);
}

// The 500 from the server is not passed on as the status: the failure is wrapped under the
// orchestrator's name with status 0. One scripted reply suffices because the client does not
// retry.
TEST_F(Orchestrator, ASynthesisFailureIsTheOrchestratorsOwnError) {
  fake_.script({LlmProviderFake::status_reply(500, R"({"error":"down"})")});
  MultimodalOrchestrator orchestrator(client_);
  auto answer = run_task(orchestrator.process(input_of({std::string("a")}, "Summarise.")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().status(), 0);
  EXPECT_TRUE(answer.error().to_string().starts_with("LLM API error from MultimodalOrchestrator: 0 synthesis failed: "))
      << answer.error().to_string();
}

}  // namespace
}  // namespace verided::pellix::agents::multimodal
