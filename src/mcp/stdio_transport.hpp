// The stdio transport: a local MCP server started as a child process, spoken to with
// line-delimited JSON-RPC over its standard input and output. The command is vetted by a
// CommandValidator first and started directly, never through a shell, with standard error
// sent to the null device. The child lives exactly as long as the transport: releasing the
// transport kills the child's process group and reaps it.
//
// Thread-safe: exchanges that await a reply hold the reader lock from the drain of stale
// output to their reply, so they run one at a time; a notification takes only the writer
// lock. The locks are always taken reader first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/command_validator.hpp"
#include "mcp/transport.hpp"

namespace verided::mcp {

// Foreign messages an exchange skips while awaiting its reply before it gives up.
inline constexpr std::size_t kMaxSkippedMessages = 4096;
// Stale lines the drain before a request may drop.
inline constexpr std::size_t kMaxDrainedLines = 256;

class StdioTransport final : public McpTransport {
 public:
  // Validates the command, then starts it with the arguments, each passed as one argument.
  // Errors: the validator's refusal; ConnectionError "failed to spawn '{}': {}".
  static Result<std::shared_ptr<StdioTransport>, McpError> spawn(const boost::asio::any_io_executor& executor,
                                                                 std::string command, std::vector<std::string> args,
                                                                 const CommandValidator& validator);
  ~StdioTransport() override;

  async::Task<Result<std::string, McpError>> send(std::string message, OutgoingKind kind) override;

  // The child's process id, for tests.
  int pid() const;

  struct Impl;
  explicit StdioTransport(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace verided::mcp
