#include "mcp/stdio_server.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "async/permit_semaphore.hpp"
#include "async/runtime.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"

namespace verided::mcp {

namespace {

using core::json::Json;
using core::json::JsonObject;


Result<std::size_t, std::string> read_stdin(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

// Input already waiting (or the end of it) is read on the serving thread; only a read
// that would wait goes to a blocking thread.
bool stdin_ready() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return ::poll(&in, 1, 0) == 1 && in.revents != 0;
}

class StdinSource final : public ByteSource {
 public:
  async::Task<Result<std::size_t, std::string>> read_some(std::span<char> into) override {
    if (stdin_ready()) co_return read_stdin(into);
    auto reading = async::blocking([into]() { return read_stdin(into); });
    co_return co_await std::move(reading);
  }
  std::optional<std::size_t> read_now(std::span<char>) override { return std::nullopt; }
};

// Writes the whole text to standard output; false with the reason on failure.
Result<void, std::string> write_stdout_fully(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return std::unexpected(std::string("write zero"));
    } else if (errno != EINTR) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  return {};
}

// A message of at most PIPE_BUF bytes goes into a pipe in one piece without waiting once
// the pipe has room, and a file or terminal takes it at once: such replies are written on
// the serving thread. Longer ones, or an output with no room, are written on a blocking
// thread so that a slow reader never holds up a runtime worker.
bool stdout_takes_without_waiting(std::size_t size) {
  if (size > PIPE_BUF) return false;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0 && (out.revents & (POLLERR | POLLHUP)) == 0;
}

class StdoutSink final : public ByteSink {
 public:
  async::Task<Result<void, std::string>> write_all(std::string bytes) override {
    if (stdout_takes_without_waiting(bytes.size())) co_return write_stdout_fully(bytes);
    auto writing = async::blocking([bytes = std::move(bytes)]() { return write_stdout_fully(bytes); });
    co_return co_await std::move(writing);
  }
};

JsonRpcResponse failure(const JsonRpcRequest& request, JsonRpcError error) {
  return JsonRpcResponse::failure(request.id, std::move(error));
}

const Json* param(const JsonRpcRequest& request, std::string_view name) {
  return request.params ? request.params->find(name) : nullptr;
}

std::optional<std::string> text_param(const JsonRpcRequest& request, std::string_view name) {
  const Json* value = param(request, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

Json object_param(const JsonRpcRequest& request, std::string_view name) {
  const Json* value = param(request, name);
  return value != nullptr ? *value : Json(JsonObject{});
}

// The version a request's `_meta` names, when it names one other than the served revision.
std::optional<std::string> foreign_meta_version(const JsonRpcRequest& request) {
  const Json* meta = param(request, "_meta");
  const Json* version = meta != nullptr && meta->is_object() ? meta->find(kMetaVersionKey) : nullptr;
  if (version == nullptr) return std::nullopt;
  std::string text = version->is_string() ? version->as_string() : version->dump();
  if (text == kMetaProtocolVersion) return std::nullopt;
  return text;
}

JsonRpcResponse initialize(const JsonRpcRequest& request, const StdioServerInfo& info) {
  const auto requested = text_param(request, "protocolVersion");
  const auto negotiated = negotiate_protocol_version(requested ? std::optional<std::string_view>(*requested)
                                                               : std::nullopt);
  JsonObject capabilities{{"prompts", Json(JsonObject{})}, {"resources", Json(JsonObject{})},
                          {"tools", Json(JsonObject{})}};
  return JsonRpcResponse::success(
      request.id, Json(JsonObject{{"capabilities", Json(std::move(capabilities))},
                                  {"protocolVersion", Json(std::string(negotiated.version))},
                                  {"serverInfo", Json(JsonObject{{"name", Json(info.name)},
                                                                 {"version", Json(info.version)}})}}));
}

JsonRpcResponse from_answer(const JsonRpcRequest& request, HandlerAnswer answer) {
  if (answer) return JsonRpcResponse::success(request.id, std::move(*answer));
  if (answer.error().tool_not_found)
    return failure(request, McpError::tool_not_found(*answer.error().tool_not_found).to_jsonrpc_error());
  return failure(request, JsonRpcError{answer.error().code, answer.error().message, std::nullopt});
}

// The handler call a method names; none for a method the server does not serve.
std::optional<async::Task<HandlerAnswer>> handler_call(const McpServerHandler& handler,
                                                       const JsonRpcRequest& request,
                                                       std::optional<JsonRpcError>* refused) {
  const std::string& method = request.method;
  if (method == "tools/list") return handler.list_tools();
  if (method == "resources/list") return handler.list_resources();
  if (method == "prompts/list") return handler.list_prompts();
  if (method == "tools/call" || method == "prompts/get") {
    auto name = text_param(request, "name");
    if (!name) {
      *refused = JsonRpcError::invalid_params(method + " requires a string `name` param");
      return std::nullopt;
    }
    Json arguments = object_param(request, "arguments");
    if (method == "tools/call") return handler.call_tool(std::move(*name), std::move(arguments));
    return handler.get_prompt(std::move(*name), std::move(arguments));
  }
  if (method == "resources/read") {
    auto uri = text_param(request, "uri");
    if (!uri) {
      *refused = JsonRpcError::invalid_params("resources/read requires a string `uri` param");
      return std::nullopt;
    }
    return handler.read_resource(std::move(*uri));
  }
  *refused = JsonRpcError::method_not_found(method);
  return std::nullopt;
}

async::Task<JsonRpcResponse> dispatch(std::shared_ptr<const McpServerHandler> handler, StdioServerInfo info,
                                      JsonRpcRequest request) {
  if (request.method == "initialize") co_return initialize(request, info);
  if (auto foreign = foreign_meta_version(request)) {
    co_return failure(request, McpError::unsupported_protocol_version(std::move(*foreign),
                                                                     {kMetaProtocolVersion})
                                   .to_jsonrpc_error());
  }
  if (request.method == "ping") co_return JsonRpcResponse::success(request.id, Json(JsonObject{}));
  std::optional<JsonRpcError> refused;
  auto call = handler_call(*handler, request, &refused);
  if (!call) co_return failure(request, std::move(*refused));
  auto answer = co_await std::move(*call);
  co_return from_answer(request, std::move(answer));
}

}  // namespace

async::Task<std::string> answer_request(std::shared_ptr<const McpServerHandler> handler, StdioServerInfo info,
                                        std::string text) {
  auto decoded = decode_request(text);
  if (!decoded) co_return encode_response(undecodable_request_reply(text, decoded.error()));
  JsonRpcRequest request = std::move(decoded->request);
  const bool notification = !request.id.has_value();
  auto dispatching = dispatch(std::move(handler), std::move(info), std::move(request));
  JsonRpcResponse response = co_await std::move(dispatching);
  if (notification) co_return std::string();
  co_return encode_response(response);
}

namespace {

// What the request tasks of one serving share: the writer's lock, the count of tasks still
// running and the first write failure.
struct Serving {
  std::shared_ptr<const McpServerHandler> handler;
  StdioServerInfo info;
  ByteSink* output;
  std::shared_ptr<async::PermitSemaphore> writer = async::PermitSemaphore::create(1);
  std::atomic<std::size_t> in_flight{0};
  std::mutex mu;
  std::optional<McpError> write_failure;

  void fail(McpError e) {
    std::lock_guard lock(mu);
    if (!write_failure) write_failure = std::move(e);
  }
};

// Answers one request and writes the answer whole under the writer's lock, so answers
// produced at the same time never interleave.
async::Task<void> answer_and_write(std::shared_ptr<Serving> serving, std::string text) {
  auto answering = answer_request(serving->handler, serving->info, std::move(text));
  std::string response = co_await std::move(answering);
  if (!response.empty()) {
    auto acquiring = serving->writer->acquire();
    co_await std::move(acquiring);
    async::Permit permit(serving->writer);
    auto writing = write_content_length_message(serving->output, std::move(response));
    auto written = co_await std::move(writing);
    if (!written) serving->fail(std::move(written.error()));
  }
  serving->in_flight.fetch_sub(1);
}

// The reader's end: every request task has finished with the sink.
async::Task<void> drain(const std::atomic<std::size_t>& in_flight) {
  while (in_flight.load() > 0) {
    auto waiting = async::sleep_for(std::chrono::milliseconds(1));
    co_await std::move(waiting);
  }
}

}  // namespace

async::Task<Result<void, McpError>> serve_framed(std::shared_ptr<const McpServerHandler> handler,
                                                 StdioServerInfo info, ByteSource* input, ByteSink* output) {
  auto serving = std::make_shared<Serving>();
  serving->handler = std::move(handler);
  serving->info = std::move(info);
  serving->output = output;
  async::Runtime* runtime = async::Runtime::current();
  BufferedInput buffered(input);
  std::optional<McpError> ended;
  for (;;) {
    auto filling = buffered.fill();
    auto pending = co_await std::move(filling);
    if (!pending) {
      ended = McpError::transport(fmt::format("stdio read failed: {}", pending.error()));
      break;
    }
    if (pending->empty()) break;
    auto reading = read_content_length_message(&buffered);
    auto message = co_await std::move(reading);
    if (!message) {
      ended = std::move(message.error());
      break;
    }
    serving->in_flight.fetch_add(1);
    if (runtime != nullptr) {
      runtime->spawn(answer_and_write(serving, std::move(*message)));
    } else {
      auto answering = answer_and_write(serving, std::move(*message));
      co_await std::move(answering);
    }
  }
  auto draining = drain(serving->in_flight);
  co_await std::move(draining);
  if (ended) co_return std::unexpected(std::move(*ended));
  if (serving->write_failure) co_return std::unexpected(std::move(*serving->write_failure));
  co_return Result<void, McpError>{};
}

async::Task<Result<void, McpError>> serve_stdio(std::shared_ptr<const McpServerHandler> handler,
                                                StdioServerInfo info) {
  auto input = std::make_unique<StdinSource>();
  auto output = std::make_unique<StdoutSink>();
  auto serving = serve_framed(std::move(handler), std::move(info), input.get(), output.get());
  co_return co_await std::move(serving);
}

}  // namespace verided::mcp

namespace verided::mcp {

namespace {

// The standard output shared by the loop's replies and every outbound sender; one whole
// message is written under the lock, so messages never interleave.
struct SharedOutput {
  std::shared_ptr<ByteSink> sink;
  std::shared_ptr<async::PermitSemaphore> lock = async::PermitSemaphore::create(1);
};

async::Task<Result<void, McpError>> write_locked(std::shared_ptr<SharedOutput> output, std::string text) {
  auto acquiring = output->lock->acquire();
  co_await std::move(acquiring);
  async::Permit permit(output->lock);
  auto writing = write_line_message(output->sink.get(), std::move(text));
  co_return co_await std::move(writing);
}

std::shared_ptr<OutboundSender> outbound_sender(const std::shared_ptr<SharedOutput>& output) {
  return std::make_shared<OutboundSender>([output](JsonRpcRequest request) {
    return write_locked(output, encode_request(request));
  });
}

bool has_null_id(const Json& value) {
  const Json* id = value.is_object() ? value.find("id") : nullptr;
  return id != nullptr && id->is_null();
}

// The core reads a null id as a notification; a stdio client that sends one still expects
// its answer, so the request is served under a stand-in id and answered with null.
async::Task<std::optional<std::string>> handle_line(std::shared_ptr<McpServerCore> core, std::string text,
                                                    std::optional<CallerIdentity> caller,
                                                    std::shared_ptr<OutboundSender> outbound,
                                                    async::CancellationToken cancelled) {
  // A null id needs the word null somewhere in the text; most messages skip the look.
  std::optional<Json> parsed;
  if (text.find("null") != std::string::npos) {
    if (auto value = core::json::parse_keeping_number_text(text)) parsed = std::move(*value);
  }
  if (!parsed || !has_null_id(*parsed)) {
    auto handling = McpServerCore::handle_message(std::move(core), std::move(text), std::move(caller),
                                                  std::move(outbound), std::move(cancelled));
    co_return co_await std::move(handling);
  }
  parsed->as_object().insert("id", Json(std::int64_t{-1}));
  auto handling = McpServerCore::handle_message(std::move(core), parsed->dump(), std::move(caller),
                                                std::move(outbound), std::move(cancelled));
  auto reply = co_await std::move(handling);
  if (!reply) co_return reply;
  auto answer = core::json::parse(*reply);
  if (!answer || !answer->is_object()) co_return reply;
  answer->as_object().insert("id", Json());
  co_return answer->dump();
}

std::string oversize_reply() {
  return encode_response(JsonRpcResponse::failure(
      std::nullopt, JsonRpcError{JsonRpcError::kInvalidRequest, "Invalid Request",
                                 Json(JsonObject{{"maxMessageBytes", Json(static_cast<std::uint64_t>(kMaxMessageBytes))}})}));
}

bool is_oversize(const McpError& e) {
  return e.kind() == McpError::Kind::ProtocolError && e.text().starts_with("inbound message exceeds");
}

bool is_invalid_utf8(const McpError& e) {
  return e.kind() == McpError::Kind::ProtocolError && e.text() == "message body is not valid UTF-8";
}

}  // namespace

namespace {

// What the request tasks of one line-served session share: the output, the tokens of the
// requests in flight by id (what a notifications/cancelled reaches), the count of tasks still
// running and the first write failure.
struct LineSession {
  std::shared_ptr<McpServerCore> core;
  std::optional<CallerIdentity> caller;
  std::shared_ptr<SharedOutput> output;
  std::atomic<std::size_t> running{0};
  std::mutex mu;
  std::map<std::string, async::CancellationToken> in_flight;
  std::optional<McpError> write_failure;

  async::CancellationToken admit(const std::optional<JsonRpcId>& id) {
    async::CancellationToken token;
    if (!id) return token;
    std::lock_guard lock(mu);
    in_flight.insert_or_assign(id_to_json(*id).dump(), token);
    return token;
  }
  void release(const std::optional<JsonRpcId>& id, const async::CancellationToken& token) {
    if (!id) return;
    std::lock_guard lock(mu);
    auto it = in_flight.find(id_to_json(*id).dump());
    if (it != in_flight.end() && it->second == token) in_flight.erase(it);
  }
  // notifications/cancelled: the request it names stops where it can and is not answered.
  void cancel(std::string_view text) {
    auto decoded = decode_request(text);
    const Json* id = decoded && decoded->request.params ? decoded->request.params->find("requestId") : nullptr;
    if (id == nullptr) return;
    std::optional<async::CancellationToken> token;
    {
      std::lock_guard lock(mu);
      auto it = in_flight.find(id->dump());
      if (it != in_flight.end()) token = it->second;
    }
    if (token) token->cancel();
  }
  void fail(McpError e) {
    std::lock_guard lock(mu);
    if (!write_failure) write_failure = std::move(e);
  }
  std::optional<McpError> failure() {
    std::lock_guard lock(mu);
    return write_failure;
  }
};

// One message, served to its end and its reply written, on a task of its own: the reader
// goes on reading (a ping is answered while a long call is checked or runs).
async::Task<void> serve_line(std::shared_ptr<LineSession> session, std::string text, std::optional<JsonRpcId> id,
                             async::CancellationToken token) {
  auto handling = handle_line(session->core, std::move(text), session->caller, outbound_sender(session->output), token);
  auto reply = co_await std::move(handling);
  session->release(id, token);
  if (reply) {
    auto writing = write_locked(session->output, std::move(*reply));
    if (auto written = co_await std::move(writing); !written) session->fail(std::move(written.error()));
  }
  session->running.fetch_sub(1);
}

// What a failed read means for the loop: none when it goes on (invalid UTF-8, answered with
// the parse error), else how it ends (success at the end of the input, or the error).
async::Task<std::optional<Result<void, McpError>>> read_failure_outcome(McpError e,
                                                                       std::shared_ptr<SharedOutput> output) {
  if (e.kind() == McpError::Kind::ConnectionError) co_return Result<void, McpError>{};
  if (!is_oversize(e) && !is_invalid_utf8(e)) co_return std::unexpected(std::move(e));
  const bool oversize = is_oversize(e);
  auto writing = write_locked(output, oversize ? oversize_reply() : encode_response(JsonRpcResponse::failure(
                                                                        std::nullopt, JsonRpcError::parse_error())));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!oversize) co_return std::nullopt;  // the loop goes on
  co_return std::unexpected(
      McpError::transport(fmt::format("inbound message exceeded max_message_bytes ({})", kMaxMessageBytes)));
}

}  // namespace

async::Task<Result<void, McpError>> serve_core_lines(std::shared_ptr<McpServerCore> core, StdioCaller caller,
                                                     ByteSource* input, std::shared_ptr<ByteSink> sink) {
  auto session = std::make_shared<LineSession>();
  session->core = std::move(core);
  session->caller = std::move(caller.verified);
  session->output = std::make_shared<SharedOutput>();
  session->output->sink = std::move(sink);
  async::Runtime* runtime = async::Runtime::current();
  BufferedInput buffered(input);
  Result<void, McpError> outcome;
  for (;;) {
    if (auto failed = session->failure()) {
      outcome = std::unexpected(std::move(*failed));
      break;
    }
    auto reading = read_line_message(&buffered);
    auto message = co_await std::move(reading);
    if (!message) {
      auto judging = read_failure_outcome(std::move(message.error()), session->output);
      auto ended = co_await std::move(judging);
      if (!ended) continue;
      outcome = std::move(*ended);
      break;
    }
    RequestHead head = read_request_head(*message);
    if (head.method == "notifications/cancelled" && !head.id) {
      session->cancel(*message);
      continue;
    }
    async::CancellationToken token = session->admit(head.id);
    session->running.fetch_add(1);
    if (runtime != nullptr) {
      runtime->spawn(serve_line(session, std::move(*message), std::move(head.id), std::move(token)));
    } else {
      auto serving = serve_line(session, std::move(*message), std::move(head.id), std::move(token));
      co_await std::move(serving);
    }
  }
  auto draining = drain(session->running);
  co_await std::move(draining);
  if (outcome)
    if (auto failed = session->failure()) co_return std::unexpected(std::move(*failed));
  co_return outcome;
}

async::Task<Result<void, McpError>> serve_core_stdio(std::shared_ptr<McpServerCore> core, StdioCaller caller) {
  auto input = std::make_unique<StdinSource>();
  auto serving = serve_core_lines(std::move(core), std::move(caller), input.get(), std::make_shared<StdoutSink>());
  co_return co_await std::move(serving);
}

}  // namespace verided::mcp
