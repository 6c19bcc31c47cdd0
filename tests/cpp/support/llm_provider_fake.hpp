// Test support: a fake LLM provider on 127.0.0.1 that speaks the chat wire forms of the
// provider families (OpenAI-compatible chat completions, Ollama's native "/api/chat" (one
// JSON reply, whether or not the body asks to stream), Anthropic messages, Google
// generateContent), the embeddings form (at "/embeddings" with a bearer key, at
// ":embedContent" with the Google key header) and the OpenAI media endpoints (a multipart
// transcription upload, parsed here, speech and image generation), told apart by the
// request path. It answers
// from a script of replies first (error statuses, non-JSON bodies, redirects) and then
// with the family's success reply (for embeddings, one vector per text sent; for a
// transcription, the size of the uploaded file as its duration, or 400 when the form does
// not parse; for speech, `speech_audio_for` the input; for images, `n` image objects, at
// most four); a request
// whose credential header does not carry the expected key gets 401 (with an empty expected
// key, an OpenAI-style request that carries any credential header gets it). Every request is kept
// for the test to read.
//
// It also plays the token services the credential strategies call (the Google metadata
// server, OAuth 2.0 token endpoint, security token service and impersonation endpoint, a
// subject-token URL, the Entra ID token endpoint, the Azure instance metadata service) and a
// Bedrock invoke endpoint that checks AWS Signature Version 4 with its own signer. Each
// service checks what it is sent against the expected secrets, issues numbered tokens
// ("<service>-token-1", "-2", ...) and has status, latency and body knobs that drive every
// failure path of the mints. Served over TLS when built with an identity, so that https URLs
// under real host names reach it through a test client's connect override.
//
// Thread-safe: the server answers on its own threads while the test scripts and reads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.hpp"

namespace verided::testing {

enum class LlmWireFamily {
  OpenAiChat,
  OllamaChat,
  AnthropicMessages,
  GoogleGenerateContent,
  Embeddings,
  GoogleEmbedContent,
  Transcription,
  Speech,
  Images,
  Unknown
};

// The family a request path belongs to.
LlmWireFamily llm_wire_family(std::string_view target);

// One part of a multipart/form-data body as received.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;  // set for a file part
  std::string content_type;              // empty when the part carries none
  std::string body;
};

// The parts of a multipart/form-data request, read strictly: the boundary from its
// Content-Type, every delimiter, CRLF line ends and the closing delimiter. Nothing when the
// body is not such a form.
std::optional<std::vector<FormPart>> parse_form(const ServerRequest& request);

enum class TokenService {
  GoogleMetadata,  // GET /computeMetadata/v1/instance/service-accounts/default/token
  GoogleToken,     // POST /token: refresh-token and JWT-bearer grants
  StsExchange,     // POST /v1/token: token exchange
  Impersonation,   // POST .../serviceAccounts/...:generateAccessToken
  SubjectToken,    // GET /subject-token
  EntraToken,      // POST /{tenant}/oauth2/v2.0/token
  AzureImds,       // GET /metadata/identity/oauth2/token
  BedrockInvoke,   // POST /model/{id}/invoke, signed with SigV4
  None,
};
inline constexpr std::size_t kTokenServiceCount = 8;

TokenService token_service_of(std::string_view method, std::string_view target);

// How one token service answers.
struct TokenServiceKnobs {
  int status = 200;                        // a status outside 2xx carries a JSON error body
  std::chrono::milliseconds latency{0};    // before the response head
  std::optional<std::string> body;         // replaces the success body (garbage, odd lifetimes)
  std::optional<std::int64_t> expires_in = 3600;  // the lifetime issued; nullopt leaves it out
};

// What the token services check. An empty text is not checked.
struct TokenExpectations {
  std::string client_secret;     // GoogleToken, refresh-token grant
  std::string refresh_token;     // GoogleToken, refresh-token grant
  std::string rs256_public_pem;  // GoogleToken, JWT-bearer grant: the assertion's key
  std::string subject_token;     // StsExchange
  std::string federated_token;   // EntraToken: the client assertion
  std::string aws_access_key_id; // BedrockInvoke
  std::string aws_secret_access_key;
  std::string aws_region;
  std::string aws_service = "bedrock";
};

class LlmProviderFake {
 public:
  // `expected_key`: the key every request must carry in its family's credential header.
  explicit LlmProviderFake(std::string expected_key, const TlsIdentity* tls = nullptr);

  // The token services.
  void expect(TokenExpectations expectations);
  void set_knobs(TokenService service, TokenServiceKnobs knobs);
  // Tokens the service has issued so far.
  int issued(TokenService service) const;
  // The requests the service has received so far.
  std::vector<ServerRequest> requests_to(TokenService service) const;
  // The token the service issues as its n-th (1-based): "<name>-token-<n>".
  static std::string issued_token(TokenService service, int n);

  // "http://127.0.0.1:{port}" (https with TLS) followed by `path`.
  std::string url(std::string_view path = "") const;
  std::uint16_t port() const { return server_.port(); }

  // Replies sent, in order, before the success replies resume.
  void script(std::vector<ServerReply> replies);
  // The text every success reply carries as its content.
  void set_reply_text(std::string text);

  std::vector<ServerRequest> requests() const;

  // Scripted replies.
  static ServerReply status_reply(int status, std::string json_body);
  static ServerReply text_reply(int status, std::string body, std::string content_type = "text/html");
  static ServerReply redirect_reply(std::string location, int status = 307);

  // Success replies of each family with the given content and token counts.
  static std::string openai_success(std::string_view content, int prompt_tokens, int completion_tokens);
  static std::string ollama_success(std::string_view content, int prompt_tokens, int completion_tokens);
  static std::string anthropic_success(std::string_view content, int input_tokens, int output_tokens);
  static std::string google_success(std::string_view content, int prompt_tokens, int candidate_tokens);
  // {"data": [{"embedding": v, "index": i, "object": "embedding"}...], "usage": {...}}.
  static std::string embeddings_success(const std::vector<std::vector<double>>& vectors, int prompt_tokens);
  // The vector the embeddings success reply gives the text at `index` of the request:
  // {index + 1, 0.5, -2}, so a test can tell the items apart and count them.
  static std::vector<double> embedding_for(std::size_t index);
  // The audio bytes the speech success reply carries for an input text.
  static std::string speech_audio_for(std::string_view input);
  // The image object at `index` of the images success reply for a prompt:
  // {"revised_prompt": "revised: {prompt}", "url": "https://images.test/{index}.png"}.
  static std::string image_json_for(std::string_view prompt, std::size_t index);

 private:
  ServerReply answer(const ServerRequest& request);
  bool carries_key(LlmWireFamily family, const ServerRequest& request) const;
  // Under mutex_.
  ServerReply answer_token_service(TokenService service, const ServerRequest& request);
  std::optional<std::string> token_request_refusal(TokenService service, const ServerRequest& request) const;

  std::string expected_key_;
  mutable std::mutex mutex_;
  TokenExpectations expectations_;
  std::array<TokenServiceKnobs, kTokenServiceCount> knobs_{};
  std::array<int, kTokenServiceCount> issued_{};
  std::deque<ServerReply> script_;
  std::vector<ServerRequest> seen_;
  std::string reply_text_ = "hello from the fake";
  bool tls_ = false;
  TestServer server_;  // last: stopped first, while the state it reads still lives
};

}  // namespace verided::testing
