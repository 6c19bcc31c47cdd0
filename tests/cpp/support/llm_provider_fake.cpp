/*
 * Plays the HTTP endpoints of several LLM providers on the loopback address, so that client code
 * can be tested against a local server. The server hands each request to answer(), which records
 * it and returns the next scripted reply if one is queued. Otherwise a token service request is
 * answered as such, and any other is sorted by its path, checked for the expected credential and
 * given a success body in that provider's format. One mutex guards the script, the reply text and
 * the recorded requests, which the test and the server's handler share. The body builders keep no
 * state, so a test can call them to work out what it should receive.
 */
#include "support/llm_provider_fake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace verided::testing {

namespace {

using core::json::Json;
using core::json::JsonObject;

ServerReply json_reply(int status, std::string body) {
  return ServerReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// How many texts an embeddings request carries: one for a string `input`, the array's
// length for an array; none when the body is not of that form.
std::size_t fake_embedding_input_count(const std::string& body) {
  auto parsed = core::json::parse(body);
  // `input` points into `parsed`, so it is usable only while that lives. A body that is not JSON,
  // or not an object, ends up as null here and counts as 0.
  const Json* input = parsed && parsed->is_object() ? parsed->find("input") : nullptr;
  if (input == nullptr) return 0;
  if (input->is_string()) return 1;
  return input->is_array() ? input->as_array().size() : 0;
}

// The value of a `key="value"` parameter of a Content-Disposition header.
std::optional<std::string> fake_disposition_param(std::string_view header, std::string_view key) {
  // The leading "; " stops a key from matching the tail of a longer one: in `form-data;
  // name="file"; filename="a.wav"` the key "name" finds the first parameter and cannot match
  // inside `filename="`.
  const std::string needle = fmt::format("; {}=\"", key);
  const std::size_t at = header.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  // The value runs to the next quote; without a closing quote the parameter counts as absent.
  const std::size_t end = header.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(header.substr(start, end - start));
}

// One part: header lines, a blank line, the content.
std::optional<FormPart> fake_form_part(std::string_view raw) {
  // The first blank line ends the headers, so blank lines further on belong to the content.
  const std::size_t blank = raw.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  FormPart part;
  part.body = std::string(raw.substr(blank + 4));
  std::string_view head = raw.substr(0, blank);
  bool disposition = false;
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    // The last header line has no line end after it, so the rest must be emptied by hand. npos + 2
    // would wrap round to 1, and the loop would go on from the second character.
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    if (line.starts_with("Content-Disposition: form-data")) {
      // The name is required, while a missing file name is allowed and left empty; that is how a
      // plain field differs from an uploaded file.
      auto name = fake_disposition_param(line, "name");
      if (!name) return std::nullopt;
      part.name = std::move(*name);
      part.file_name = fake_disposition_param(line, "filename");
      disposition = true;
    } else if (line.starts_with("Content-Type: ")) {
      // 14 is the length of "Content-Type: ".
      part.content_type = std::string(line.substr(14));
    } else {
      // One header line of another kind, or in another spelling, refuses the part, and
      // parse_form() then refuses the whole form.
      return std::nullopt;
    }
  }
  if (!disposition) return std::nullopt;
  return part;
}

// Returns an empty string for a malformed body, a missing member and a member that is not a
// string, so callers cannot tell these apart.
std::string fake_json_member(const std::string& body, std::string_view key) {
  auto parsed = core::json::parse(body);
  const Json* member = parsed && parsed->is_object() ? parsed->find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string();
}

ServerReply fake_transcription_reply(const ServerRequest& request, const std::string& text) {
  const auto parts = parse_form(request);
  // Points into `parts`. A field called "file" counts only if it has a file name, and if several
  // qualify the last one is used.
  const FormPart* file = nullptr;
  if (parts)
    for (const FormPart& part : *parts)
      if (part.name == "file" && part.file_name) file = &part;
  if (file == nullptr) return json_reply(400, R"({"error":{"message":"malformed multipart form"}})");
  // The "duration" is the size of the upload in bytes, not a time: a 5-byte file gives 5, so a
  // test can tell whether the content arrived in full.
  return json_reply(200, Json(JsonObject{{"duration", Json(static_cast<std::int64_t>(file->body.size()))},
                                         {"task", Json("transcribe")},
                                         {"text", Json(text)}})
                             .dump());
}

ServerReply fake_images_reply(const ServerRequest& request) {
  auto parsed = core::json::parse(request.body);
  const Json* n = parsed && parsed->is_object() ? parsed->find("n") : nullptr;
  const std::int64_t* given = n ? n->if_int() : nullptr;
  // A missing or non-integer "n" gives no images, and other values are held between 0 and 4: 2
  // stays 2, 9 becomes 4 and -1 becomes 0.
  const std::int64_t count = given ? std::clamp<std::int64_t>(*given, 0, 4) : 0;
  const std::string prompt = fake_json_member(request.body, "prompt");
  std::string data;
  // The comma goes before each image but the first, so a count of 0 leaves an empty, still valid
  // array.
  for (std::int64_t i = 0; i < count; ++i)
    data += (i ? "," : "") + LlmProviderFake::image_json_for(prompt, static_cast<std::size_t>(i));
  // The doubled braces are the format library's way of writing a single literal brace.
  return json_reply(200, fmt::format(R"({{"created":1700000000,"data":[{}]}})", data));
}

}  // namespace

// Reads a multipart body strictly and returns nothing at the first departure from the expected
// form, so a badly built request is refused and not half read. A successful result holds at least
// one part.
std::optional<std::vector<FormPart>> parse_form(const ServerRequest& request) {
  const std::string content_type = request.header("content-type");
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
  if (!content_type.starts_with(kPrefix)) return std::nullopt;
  // Everything after the prefix is taken as the boundary, so the content type must end with it and
  // leave it unquoted.
  const std::string delimiter = "--" + content_type.substr(kPrefix.size());
  std::string_view rest = request.body;
  // The first delimiter opens the body with no line break before it, so it is handled ahead of the
  // loop.
  if (!rest.starts_with(delimiter + "\r\n")) return std::nullopt;
  rest.remove_prefix(delimiter.size() + 2);
  std::vector<FormPart> parts;
  // Later delimiters include the line break before them, which keeps that break out of the part's
  // content.
  const std::string separator = "\r\n" + delimiter;
  for (;;) {
    const std::size_t end = rest.find(separator);
    if (end == std::string_view::npos) return std::nullopt;
    auto part = fake_form_part(rest.substr(0, end));
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
    rest.remove_prefix(end + separator.size());
    // After a delimiter comes either the closing "--" and line break, with nothing behind it, or a
    // line break and another part. With boundary B, "--B", one part and "--B--" on their own lines
    // give a list of one.
    if (rest == "--\r\n") return parts;
    if (!rest.starts_with("\r\n")) return std::nullopt;
    rest.remove_prefix(2);
  }
}

// Matches the end of the path, so any base path in front is accepted: "/v1/chat/completions?x=1"
// counts as OpenAI chat. No suffix here is the ending of another, so the order of the tests does
// not matter.
LlmWireFamily llm_wire_family(std::string_view request_target) {
  // Without a "?" the search returns npos and the whole target is kept.
  const std::string_view target = request_target.substr(0, request_target.find('?'));
  if (target.ends_with("/chat/completions")) return LlmWireFamily::OpenAiChat;
  if (target.ends_with("/api/chat")) return LlmWireFamily::OllamaChat;
  if (target.ends_with("/messages")) return LlmWireFamily::AnthropicMessages;
  if (target.ends_with(":generateContent")) return LlmWireFamily::GoogleGenerateContent;
  if (target.ends_with("/embeddings")) return LlmWireFamily::Embeddings;
  if (target.ends_with(":embedContent")) return LlmWireFamily::GoogleEmbedContent;
  if (target.ends_with("/audio/transcriptions")) return LlmWireFamily::Transcription;
  if (target.ends_with("/audio/speech")) return LlmWireFamily::Speech;
  if (target.ends_with("/images/generations")) return LlmWireFamily::Images;
  return LlmWireFamily::Unknown;
}

// The handler keeps `this`, so the object must stay at the same address while the server can still
// call it.
LlmProviderFake::LlmProviderFake(std::string expected_key, const TlsIdentity* tls)
    : expected_key_(std::move(expected_key)),
      tls_(tls != nullptr),
      server_([this](const ServerRequest& r) { return answer(r); }, tls) {}

// The path is appended as it stands and must bring its own leading slash.
std::string LlmProviderFake::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", server_.port(), path);
}

// New replies queue behind those not yet used. Each one answers a single request, whatever its
// path or key, and once they run out the built-in answers resume.
void LlmProviderFake::script(std::vector<ServerReply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& r : replies) script_.push_back(std::move(r));
}

// Used by the chat and transcription answers from the next request on; scripted replies ignore it.
void LlmProviderFake::set_reply_text(std::string text) {
  std::lock_guard lock(mutex_);
  reply_text_ = std::move(text);
}

// Returns a copy made under the lock, so a test can look through it while further requests arrive.
std::vector<ServerRequest> LlmProviderFake::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

ServerReply LlmProviderFake::status_reply(int status, std::string json_body) {
  return json_reply(status, std::move(json_body));
}

ServerReply LlmProviderFake::text_reply(int status, std::string body, std::string content_type) {
  return ServerReply{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

ServerReply LlmProviderFake::redirect_reply(std::string location, int status) {
  return ServerReply{status, {{"Location", std::move(location)}}, ""};
}

// The total is worked out from the two counts: 7 and 3 give 10.
std::string LlmProviderFake::openai_success(std::string_view content, int prompt_tokens, int completion_tokens) {
  Json message(JsonObject{{"content", Json(content)}, {"role", Json("assistant")}});
  Json choice(JsonObject{{"finish_reason", Json("stop")}, {"index", Json(0)}, {"message", std::move(message)}});
  Json usage(JsonObject{{"completion_tokens", Json(completion_tokens)},
                        {"prompt_tokens", Json(prompt_tokens)},
                        {"total_tokens", Json(prompt_tokens + completion_tokens)}});
  return Json(JsonObject{{"choices", Json(Json::Array{std::move(choice)})}, {"usage", std::move(usage)}}).dump();
}

// Unlike the OpenAI form this has a single message instead of a list of choices, and its counts
// stand at the top level with no total.
std::string LlmProviderFake::ollama_success(std::string_view content, int prompt_tokens, int completion_tokens) {
  Json message(JsonObject{{"content", Json(content)}, {"role", Json("assistant")}});
  return Json(JsonObject{{"done", Json(true)},
                         {"done_reason", Json("stop")},
                         {"eval_count", Json(completion_tokens)},
                         {"message", std::move(message)},
                         {"model", Json("fake")},
                         {"prompt_eval_count", Json(prompt_tokens)}})
      .dump();
}

std::string LlmProviderFake::anthropic_success(std::string_view content, int input_tokens, int output_tokens) {
  Json block(JsonObject{{"text", Json(content)}, {"type", Json("text")}});
  Json usage(JsonObject{{"input_tokens", Json(input_tokens)}, {"output_tokens", Json(output_tokens)}});
  return Json(JsonObject{{"content", Json(Json::Array{std::move(block)})},
                         {"stop_reason", Json("end_turn")},
                         {"usage", std::move(usage)}})
      .dump();
}

std::string LlmProviderFake::google_success(std::string_view content, int prompt_tokens, int candidate_tokens) {
  Json part(JsonObject{{"text", Json(content)}});
  Json candidate(JsonObject{{"content", Json(JsonObject{{"parts", Json(Json::Array{std::move(part)})},
                                                        {"role", Json("model")}})},
                            {"finishReason", Json("STOP")}});
  Json usage(JsonObject{{"candidatesTokenCount", Json(candidate_tokens)},
                        {"promptTokenCount", Json(prompt_tokens)},
                        {"totalTokenCount", Json(prompt_tokens + candidate_tokens)}});
  return Json(JsonObject{{"candidates", Json(Json::Array{std::move(candidate)})}, {"usageMetadata", std::move(usage)}})
      .dump();
}

// Each index is the vector's position in the argument, so the reply keeps the caller's order.
// Embeddings have no output tokens, hence the total equals the prompt count.
std::string LlmProviderFake::embeddings_success(const std::vector<std::vector<double>>& vectors, int prompt_tokens) {
  Json::Array data;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    Json::Array numbers(vectors[i].begin(), vectors[i].end());
    data.emplace_back(JsonObject{{"embedding", Json(std::move(numbers))},
                                 {"index", Json(static_cast<std::int64_t>(i))},
                                 {"object", Json("embedding")}});
  }
  Json usage(JsonObject{{"prompt_tokens", Json(prompt_tokens)}, {"total_tokens", Json(prompt_tokens)}});
  return Json(JsonObject{{"data", Json(std::move(data))}, {"object", Json("list")}, {"usage", std::move(usage)}})
      .dump();
}

// The first number is the index plus one, so a test can see which input a vector belongs to: index
// 0 starts with 1 and index 2 with 3. All three values are exact in binary and can be compared
// directly.
std::vector<double> LlmProviderFake::embedding_for(std::size_t index) {
  return {static_cast<double>(index + 1), 0.5, -2.0};
}

// The length of 5 is given explicitly because the prefix ends in a NUL, at which a plain C string
// would stop after 4 bytes. The input "hi" gives 8 bytes in all.
std::string LlmProviderFake::speech_audio_for(std::string_view input) {
  // A NUL and a byte above 0x7F, so the bytes are not mistaken for text on the way back.
  return std::string("ID3\x01\x00", 5) + std::string(input) + "\xff";
}

// Depends on nothing but its arguments, so a test can build the expected text itself: "cat" with
// index 1 gives "revised: cat" and a url ending in 1.png.
std::string LlmProviderFake::image_json_for(std::string_view prompt, std::size_t index) {
  return Json(JsonObject{{"revised_prompt", Json(fmt::format("revised: {}", prompt))},
                         {"url", Json(fmt::format("https://images.test/{}.png", index))}})
      .dump();
}

bool LlmProviderFake::carries_key(LlmWireFamily family, const ServerRequest& request) const {
  switch (family) {
    case LlmWireFamily::OpenAiChat:
    case LlmWireFamily::OllamaChat:
    case LlmWireFamily::Embeddings:
    case LlmWireFamily::Transcription:
    case LlmWireFamily::Speech:
    case LlmWireFamily::Images:
      // A fake built without a key plays a local server: it wants no credential at all.
      if (expected_key_.empty()) return !request.has_header("authorization") && !request.has_header("api-key");
      return request.header("authorization") == "Bearer " + expected_key_;
    case LlmWireFamily::AnthropicMessages:
      // Both headers must be right; the correct key with another version, or with none, is
      // refused.
      return request.header("x-api-key") == expected_key_ && request.header("anthropic-version") == "2023-06-01";
    // The Gemini chat road of the client sends the key as the `key` query parameter.
    case LlmWireFamily::GoogleGenerateContent:
      // The key has to be the first query parameter to match here. If it is not, the fallthrough
      // lets the header decide, so chat accepts either place while embedding accepts only the
      // header.
      if (request.target.find("?key=" + expected_key_) != std::string::npos) return true;
      [[fallthrough]];
    case LlmWireFamily::GoogleEmbedContent: return request.header("x-goog-api-key") == expected_key_;
    case LlmWireFamily::Unknown: return false;
  }
  return false;
}

ServerReply LlmProviderFake::answer(const ServerRequest& request) {
  // Held until the reply is built, so requests are answered one at a time. Code called from here
  // must use the members directly and not go through requests(), script() or set_reply_text(),
  // which take the same mutex.
  std::lock_guard lock(mutex_);
  // Recorded before any decision, so requests that end in a 401, a 404 or a scripted reply are
  // also listed.
  seen_.push_back(request);
  if (!script_.empty()) {
    ServerReply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  // Comes before the family and key checks, so a token request is not held to the provider key.
  if (const TokenService service = token_service_of(request.method, request.target); service != TokenService::None)
    return answer_token_service(service, request);
  const LlmWireFamily family = llm_wire_family(request.target);
  // The path and method are judged before the key, so a wrong key on an unknown path gives 404 and
  // not 401.
  if (request.method != "POST" || family == LlmWireFamily::Unknown)
    return json_reply(404, R"({"error":{"message":"no such endpoint"}})");
  if (!carries_key(family, request)) return json_reply(401, R"({"error":{"message":"invalid api key"}})");
  switch (family) {
    case LlmWireFamily::OpenAiChat: return json_reply(200, openai_success(reply_text_, 7, 3));
    case LlmWireFamily::OllamaChat: return json_reply(200, ollama_success(reply_text_, 7, 3));
    case LlmWireFamily::AnthropicMessages: return json_reply(200, anthropic_success(reply_text_, 7, 3));
    case LlmWireFamily::Embeddings:
    case LlmWireFamily::GoogleEmbedContent: {
      std::vector<std::vector<double>> vectors;
      const std::size_t count = fake_embedding_input_count(request.body);
      for (std::size_t i = 0; i < count; ++i) vectors.push_back(embedding_for(i));
      // Reports two tokens per input, so three inputs give 6 and a test can predict the usage.
      return json_reply(200, embeddings_success(vectors, static_cast<int>(2 * count)));
    }
    case LlmWireFamily::Transcription: return fake_transcription_reply(request, reply_text_);
    case LlmWireFamily::Speech:
      return ServerReply{200, {{"Content-Type", "audio/mpeg"}}, speech_audio_for(fake_json_member(request.body, "input"))};
    case LlmWireFamily::Images: return fake_images_reply(request);
    // Only Gemini chat gets here, since an unknown family was answered above. A newly added family
    // needs its own case, or it would be answered in this format.
    default: return json_reply(200, google_success(reply_text_, 7, 3));
  }
}

}  // namespace verided::testing
