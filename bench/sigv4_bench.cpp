// Times AWS Signature Version 4 signing of a typical Bedrock invoke request (JSON body of
// about 1 KiB, four headers, a session token) and prints one JSON object of figures for
// bench_sigv4.py, with the signature of the first request so both sides can be compared.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pellix/llm/aws_sigv4.hpp"

namespace llm = verided::pellix::llm;

int main(int argc, char** argv) {
  const long ops = argc > 1 ? std::atol(argv[1]) : 100000;
  llm::AwsCredentials credentials{verided::core::SecretText("AKIDEXAMPLE"),
                                  verided::core::SecretText("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                                  verided::core::SecretText("FQoGZXIvYXdzEXAMPLEsessiontoken")};
  verided::http::Request request(
      "POST", *verided::url::Url::parse(
                  "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-haiku-20240307-v1:0/invoke"));
  request.headers.add("content-type", "application/json");
  request.headers.add("accept", "application/json");
  request.headers.add("user-agent", "verided/bench");
  request.body = R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":256,"messages":[{"role":"user","content":")" +
                 std::string(900, 'x') + R"("}]})";
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1714557600));  // 2024-05-01T10:00:00Z
  const auto first = llm::sign_sigv4(request, credentials, "us-east-1", "bedrock", at);
  if (!first) return 1;
  std::size_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < ops; ++i) {
    auto signature = llm::sign_sigv4(request, credentials, "us-east-1", "bedrock", at);
    sink += signature->authorization.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\n", fmt::format(R"({{"ops":{},"signatures_per_second":{:.1f},"authorization":"{}","check":{}}})", ops,
                                  static_cast<double>(ops) / seconds, first->authorization, sink % 7)
                          .c_str());
  return 0;
}
