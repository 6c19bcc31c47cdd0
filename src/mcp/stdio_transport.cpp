#include "mcp/stdio_transport.hpp"

#include <fmt/format.h>

#include "async/child_process.hpp"
#include "async/permit_semaphore.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "mcp/framing.hpp"
#include "observability/diag.hpp"

namespace verided::mcp {

namespace {

constexpr std::string_view kStdioTransportTarget = "verided_mcp::transport::stdio";

class ChildStdout final : public ByteSource {
 public:
  explicit ChildStdout(async::ChildProcess* child) : child_(child) {}
  async::Task<Result<std::size_t, std::string>> read_some(std::span<char> into) override {
    auto reading = child_->read_stdout(into);
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected(got.error().message());
    co_return *got;
  }
  std::optional<std::size_t> read_now(std::span<char> into) override {
    auto got = child_->try_read_stdout(into);
    if (!got) return got.error() == std::errc::operation_would_block ? std::nullopt : std::optional<std::size_t>(0);
    return *got;
  }

 private:
  async::ChildProcess* child_;
};

class ChildStdin final : public ByteSink {
 public:
  explicit ChildStdin(async::ChildProcess* child) : child_(child) {}
  async::Task<Result<void, std::string>> write_all(std::string bytes) override {
    auto writing = child_->write_stdin(std::move(bytes));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(written.error().message());
    co_return Result<void, std::string>{};
  }

 private:
  async::ChildProcess* child_;
};

bool holds_non_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") != std::string_view::npos;
}

}  // namespace

struct StdioTransport::Impl {
  std::unique_ptr<async::ChildProcess> child;
  ChildStdout out{nullptr};
  ChildStdin in{nullptr};
  BufferedInput input{nullptr};
  std::shared_ptr<async::PermitSemaphore> reader_lock = async::PermitSemaphore::create(1);
  std::shared_ptr<async::PermitSemaphore> writer_lock = async::PermitSemaphore::create(1);
  StdioFraming framing = StdioFraming::LineDelimited;
  // Set while a message is being written and left set when the write did not finish (the
  // exchange was dropped by its time-out or the pipe failed): part of a line may be on the
  // child's input, and the next write ends it first so that it is one unparseable line.
  bool write_unfinished = false;
  // The exchange that ended such a fragment may meet the server's null-id error about it.
  bool expect_fragment_error = false;

  explicit Impl(std::unique_ptr<async::ChildProcess> started)
      : child(std::move(started)), out(child.get()), in(child.get()), input(&out) {}

  // Drops what already waits on standard output, without waiting: replies of abandoned
  // exchanges and messages the server sent on its own. The answers owed to the server's
  // requests among them are returned, to be written before the request.
  std::vector<std::string> drain() {
    std::size_t consumed = 0;
    std::size_t discarded = 0;
    std::vector<std::string> answers;
    while (consumed < kMaxDrainedLines && input.fill_now()) {
      std::string_view buffered = input.buffered();
      const std::size_t newline = buffered.find('\n');
      if (newline == std::string_view::npos) break;  // a partial line stays for the reads that follow
      const std::string_view line = buffered.substr(0, newline);
      if (holds_non_blank(line)) {
        ++discarded;
        if (auto answer = answer_to_server_request(line)) answers.push_back(std::move(*answer));
      }
      input.consume(newline + 1);
      ++consumed;
    }
    if (discarded > 0)
      observability::emit(observability::Level::Debug, kStdioTransportTarget,
                          "MCP stdio transport discarded inbound messages that arrived before the request was written",
                          {{"discarded", std::to_string(discarded)}});
    return answers;
  }

  // Writes the answers owed to the server's requests; a failed write is the pipe's end,
  // which the request written next reports.
  async::Task<void> answer_all(std::vector<std::string> answers) {
    for (std::string& answer : answers) {
      auto writing = write(std::move(answer));
      if (auto written = co_await std::move(writing); !written) co_return;
    }
  }

  async::Task<Result<void, McpError>> write(std::string text) {
    auto acquiring = writer_lock->acquire();
    (void)co_await std::move(acquiring);
    async::Permit held(writer_lock);
    if (write_unfinished && framing == StdioFraming::LineDelimited) {
      text.insert(text.begin(), '\n');
      expect_fragment_error = true;
    }
    write_unfinished = true;
    auto writing = write_message(&in, std::move(text), framing);
    auto written = co_await std::move(writing);
    if (written) write_unfinished = false;
    co_return written;
  }

  // Whether `line` is the server's answer to a fragment an earlier dropped write left: the
  // first null-id error of the exchange that ended the fragment.
  bool is_fragment_error(std::string_view line) {
    if (!expect_fragment_error) return false;
    auto parsed = core::json::parse(line);
    if (!parsed || !parsed->is_object() || parsed->find("error") == nullptr) return false;
    const core::json::Json* id = parsed->find("id");
    if (id != nullptr && !id->is_null()) return false;
    expect_fragment_error = false;
    return true;
  }
};

StdioTransport::StdioTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The child's process handle kills the group and reaps the child when it goes.
StdioTransport::~StdioTransport() = default;

int StdioTransport::pid() const { return static_cast<int>(impl_->child->pid()); }

Result<std::shared_ptr<StdioTransport>, McpError> StdioTransport::spawn(const boost::asio::any_io_executor& executor,
                                                                        std::string command,
                                                                        std::vector<std::string> args,
                                                                        const CommandValidator& validator) {
  if (auto vetted = validator.validate(command); !vetted) return std::unexpected(std::move(vetted.error()));
  async::ChildSpec spec;
  spec.program = command;
  spec.args = std::move(args);
  spec.stderr_stream = async::ChildStream::Null;
  auto child = async::ChildProcess::spawn(executor, spec);
  if (!child)
    return std::unexpected(McpError::connection(fmt::format("failed to spawn '{}': {}", command, child.error().message())));
  return std::make_shared<StdioTransport>(std::make_unique<Impl>(std::move(*child)));
}

async::Task<Result<std::string, McpError>> StdioTransport::send(std::string message, OutgoingKind kind) {
  Impl& s = *impl_;
  if (kind.tag == OutgoingKind::Tag::NoResponse) {
    auto writing = s.write(std::move(message));
    VERIDED_CO_TRY(written, co_await std::move(writing));
    co_return std::string();
  }
  auto acquiring = s.reader_lock->acquire();
  (void)co_await std::move(acquiring);
  async::Permit reading_held(s.reader_lock);
  if (s.framing == StdioFraming::LineDelimited) {
    auto answering = s.answer_all(s.drain());
    co_await std::move(answering);
  }
  {
    auto writing = s.write(std::move(message));
    VERIDED_CO_TRY(written, co_await std::move(writing));
  }
  std::size_t skipped = 0;
  while (true) {
    auto reading = read_message(&s.input, s.framing);
    VERIDED_CO_TRY(line, co_await std::move(reading));
    if (s.is_fragment_error(*line)) continue;
    // The server may ask something of the client before it answers (a ping in the middle
    // of a tool call): it waits for that answer, so it is written at once.
    std::optional<std::string> answer = answer_to_server_request(*line);
    if (answer) {
      auto writing = s.write(std::move(*answer));
      VERIDED_CO_TRY(written, co_await std::move(writing));
    } else if (kind.tag == OutgoingKind::Tag::Unrecognised || is_response_to(*line, kind.id)) {
      s.expect_fragment_error = false;  // the server answers in order: no fragment error is still to come
      co_return std::move(*line);
    }
    ++skipped;
    if (skipped >= kMaxSkippedMessages)
      co_return std::unexpected(McpError::protocol_error(fmt::format(
          "the server sent {} messages that are not the response to the pending request, reaching the {} this "
          "client will skip; no reply to this request is on the stream",
          kMaxSkippedMessages, kMaxSkippedMessages)));
    observability::emit(observability::Level::Debug, kStdioTransportTarget,
                        "MCP stdio transport skipped an inbound message that is not the response to the pending "
                        "request",
                        {{"skipped", std::to_string(skipped)}});
  }
}

}  // namespace verided::mcp
