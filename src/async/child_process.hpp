// Child processes: started directly (never through a shell) with posix_spawn, each in a
// process group of its own, with pipes served by the runtime's reactor. A child is tied to
// its handle: dropping the handle while the child runs kills the whole group and reaps the
// leader in the background, so neither a stray process nor a zombie outlives the owner.
//
// Two levels:
//  - `ChildProcess`: one started child with its pipes, for exchanges that go back and forth
//    (a protocol spoken over standard input and output);
//  - `run_child`: the whole run of a child that takes its input once and is collected to its
//    end, under a time limit and an output cap, killed when the caller's token is cancelled.
//
// Thread safety: a `ChildProcess` is used by one coroutine per stream at a time (one reader
// of standard output, one of standard error, one writer of standard input); `kill` and the
// destructor may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::async {

// What one of the child's standard streams is connected to.
enum class ChildStream { Pipe, Null };

struct ChildSpec {
  // The executable: a name without a slash is looked up on the search path.
  std::string program;
  // Arguments after the program name, each passed as one argument.
  std::vector<std::string> args;
  // Variables added to the inherited environment, replacing an inherited one of the same
  // name; applied in order.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working directory; the parent's when absent. A directory that does not
  // exist fails the start.
  std::optional<std::string> working_dir;
  ChildStream stdin_stream = ChildStream::Pipe;
  ChildStream stdout_stream = ChildStream::Pipe;
  ChildStream stderr_stream = ChildStream::Pipe;
};

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
};

class ChildProcess {
 public:
  // Starts the child. Fails with the operating system's error (a missing executable, a
  // working directory that does not exist, no more processes), or with EINVAL before anything
  // starts when the program, an argument, the working directory or a variable holds a NUL.
  // The first start sets SIGPIPE
  // to ignored in this process when it is at its default, so that writing to a child that
  // has gone fails with EPIPE instead of ending the process.
  static Result<std::unique_ptr<ChildProcess>, std::error_code> spawn(const boost::asio::any_io_executor& executor,
                                                                        const ChildSpec& spec);

  // Kills the group when the child has not been reaped, then reaps it off the runtime.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;

  // Writes all bytes to standard input (a pipe). Fails when the child closed its end.
  Task<Result<void, std::error_code>> write_stdin(std::string bytes);
  // Closes standard input: the child reads end of input.
  void close_stdin();

  // Reads what is there (waiting for at least one byte); 0 means end of stream.
  Task<Result<std::size_t, std::error_code>> read_stdout(std::span<char> buffer);
  Task<Result<std::size_t, std::error_code>> read_stderr(std::span<char> buffer);
  // Reads what is there without waiting: `would_block` when nothing is, 0 at end of stream.
  Result<std::size_t, std::error_code> try_read_stdout(std::span<char> buffer);

  // Waits until the child has ended and reaps it. Later calls return the same exit.
  Task<Result<ChildExit, std::error_code>> wait();
  // The exit once reaped.
  std::optional<ChildExit> exit_status() const;

  // Sends SIGKILL to the child's process group (nothing once the child is reaped).
  void kill();

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One collected stream: its bytes up to the cap, and whether more was discarded.
struct CollectedStream {
  std::string bytes;
  bool overflowed = false;
};

struct ChildOutput {
  ChildExit exit;
  CollectedStream out;
  CollectedStream err;
  // The time limit passed and the group was killed.
  bool timed_out = false;
  // The token was cancelled and the group was killed.
  bool cancelled = false;
};

struct ChildRunOptions {
  // Written to standard input, which is then closed (the ChildSpec's stdin stream must be a
  // pipe). A write the child refuses by ending is not an error.
  std::optional<std::string> input;
  std::optional<std::chrono::nanoseconds> time_limit;
  // Bytes kept per output stream; the rest is read and dropped.
  std::size_t output_cap = 64u << 20;
  // Cancelling it kills the child.
  std::optional<CancellationToken> cancel;
};

// Starts the child, feeds it, drains standard output and standard error together to their
// end (so neither pipe blocks the other) and reaps it. Fails only when the child cannot be
// started or waiting for it fails; a time-out or a cancellation is reported in the output.
Task<Result<ChildOutput, std::error_code>> run_child(ChildSpec spec, ChildRunOptions options);

// The same for a child the caller started from `spec` (with standard input a pipe when
// `options.input` is set), for callers that tell a failure to start apart from a failure
// while waiting. Fails only when waiting for the child fails.
Task<Result<ChildOutput, std::error_code>> run_started_child(std::unique_ptr<ChildProcess> child, ChildSpec spec,
                                                             ChildRunOptions options);

}  // namespace verided::async
