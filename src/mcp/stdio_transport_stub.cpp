// Until the shared child-process helper is in, the stdio transport vets its command and
// then reports that it cannot start it.
#include <fmt/format.h>

#include "mcp/stdio_transport.hpp"

namespace verided::mcp {

struct StdioTransport::Impl {};
StdioTransport::StdioTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StdioTransport::~StdioTransport() = default;
int StdioTransport::pid() const { return 0; }

Result<std::shared_ptr<StdioTransport>, McpError> StdioTransport::spawn(const boost::asio::any_io_executor&,
                                                                        std::string command, std::vector<std::string>,
                                                                        const CommandValidator& validator) {
  if (auto vetted = validator.validate(command); !vetted) return std::unexpected(std::move(vetted.error()));
  return std::unexpected(McpError::connection(
      fmt::format("failed to spawn '{}': child processes are not available in this build", command)));
}

async::Task<Result<std::string, McpError>> StdioTransport::send(std::string, OutgoingKind) {
  co_return std::unexpected(McpError::not_connected());
}

}  // namespace verided::mcp
