/*
 * Starts real programs, mostly small shell scripts, and checks what comes back: output bytes, exit
 * code or signal, and the flags for timeout, cancellation and overflow. Most tests hand a
 * ChildSpec and options to run_child, which carries the child from start to end; a few spawn a
 * ChildProcess themselves and drive its pipes or drop its handle. Each test owns a TaskRunner that
 * blocks the test thread until the task is done. Kill tests also look in /proc, because a finished
 * task alone does not prove that the processes have gone.
 */
#include "async/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "support/run_task.hpp"

namespace verided::async {
namespace {

using namespace std::chrono_literals;
using testing::TaskRunner;

// The script travels as a single argument after -c, so the shell alone interprets its quotes,
// pipes and redirections.
ChildSpec shell(std::string script) { return ChildSpec{.program = "sh", .args = {"-c", std::move(script)}}; }

// For children that are expected to start. A start failure is recorded as a test failure and an
// empty ChildOutput is returned, so the caller's checks go on without reading a missing value. A
// non-zero exit code is not a failure here.
ChildOutput run_ok(TaskRunner& runner, ChildSpec spec, ChildRunOptions options = {}) {
  auto result = runner.run(run_child(std::move(spec), std::move(options)));
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result ? std::move(*result) : ChildOutput{};
}

// True once the process has left the process table or only its zombie remains (nobody in
// this container may reap a re-parented grandchild).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name sits in parentheses and may itself hold spaces or parentheses, so the search
  // runs from the end. In "123 (sleep) Z 1" the last parenthesis is at index 10 and the state
  // letter at index 12.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Polls for about five seconds at most (500 times 10 ms), since a killed process does not vanish
// at the moment the signal is sent.
bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcess, FeedsInputAndCollectsBothStreamsWithTheExitCode) {
  TaskRunner runner;
  // cat ends only at end of input, so this also shows that the child's standard input is closed
  // once the text is written.
  ChildSpec spec = shell("cat; echo oops >&2; exit 3");
  ChildOutput out = run_ok(runner, spec, {.input = std::string("hello\nworld")});
  EXPECT_EQ(out.out.bytes, "hello\nworld");
  EXPECT_EQ(out.err.bytes, "oops\n");
  EXPECT_EQ(out.exit.code, 3);
  EXPECT_FALSE(out.timed_out);
}

TEST(ChildProcess, EnvironmentAndWorkingDirectoryApply) {
  TaskRunner runner;
  const auto dir = std::filesystem::temp_directory_path();
  ChildSpec spec = shell("printf '%s|%s|%s' \"$VERIDED_CHILD_A\" \"$HOME\" \"$(pwd)\"");
  // HOME is normally inherited, so seeing the new value shows that an entry in env overrides the
  // host's.
  spec.env = {{"VERIDED_CHILD_A", "one"}, {"HOME", "/nowhere"}};
  spec.working_dir = dir.string();
  ChildOutput out = run_ok(runner, spec);
  // The temporary directory may be reached through a symbolic link, so the expected path is
  // resolved first.
  EXPECT_EQ(out.out.bytes, "one|/nowhere|" + std::filesystem::canonical(dir).string());
}

// A program or directory that does not exist must surface as an error of the start, not as a child
// with some exit code.
TEST(ChildProcess, StartFailuresCarryTheSystemError) {
  TaskRunner runner;
  auto missing = runner.run(run_child(ChildSpec{.program = "verided-no-such-program"}, {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  ChildSpec in_missing_dir = shell("true");
  in_missing_dir.working_dir = "/verided/no/such/dir";
  auto bad_dir = runner.run(run_child(in_missing_dir, {}));
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), std::errc::no_such_file_or_directory);
}

// A NUL would end the text at the system call: another program, argument or directory.
TEST(ChildProcess, ATextHoldingANulStartsNothing) {
  TaskRunner runner;
  // The length is given explicitly because construction from a plain C string would stop at the
  // NUL and give an empty text.
  const std::string nul("\0", 1);
  // Five valid specs, each then spoiled in one place: program, argument, directory, variable name
  // and variable value.
  std::vector<ChildSpec> specs(5, shell("true"));
  specs[0].program = "sh" + nul + "x";
  specs[1].args.push_back("a" + nul + "b");
  specs[2].working_dir = "/tmp" + nul + "/x";
  specs[3].env = {{"VERIDED_CHILD_A" + nul, "one"}};
  specs[4].env = {{"VERIDED_CHILD_A", "o" + nul + "ne"}};
  for (const ChildSpec& spec : specs) {
    auto started = runner.run(run_child(spec, {}));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), std::errc::invalid_argument);
  }
}

TEST(ChildProcess, AChildStartedByTheCallerRunsToItsEndTheSameWay) {
  TaskRunner runner;
  ChildSpec spec = shell("cat; exit 4");
  // The spec is a parameter rather than a capture: parameters live in the coroutine's frame,
  // captures only in the lambda object.
  auto result = runner.run([](ChildSpec spec) -> Task<Result<ChildOutput, std::error_code>> {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto child = ChildProcess::spawn(executor, spec);
    if (!child) co_return std::unexpected(child.error());
    // The handle moves into the run, which from then on feeds the input, collects the output and
    // waits for the exit.
    auto running = run_started_child(std::move(*child), std::move(spec), {.input = std::string("fed")});
    co_return co_await std::move(running);
  }(spec));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->out.bytes, "fed");
  EXPECT_EQ(result->exit.code, 4);
}

TEST(ChildProcess, InputToAChildThatNeverReadsItIsDroppedNotFatal) {
  TaskRunner runner;
  // More than a pipe holds: the write meets a closed pipe once the child has gone.
  ChildOutput out = run_ok(runner, shell("exit 5"), {.input = std::string(4u << 20, 'x')});
  // The exit code must still arrive although most of the 4 MiB of input could not be delivered.
  EXPECT_EQ(out.exit.code, 5);
  // The child itself still has SIGPIPE at its default.
  ChildOutput status = run_ok(runner, ChildSpec{.program = "grep", .args = {"SigIgn", "/proc/self/status"}});
  const std::string mask = status.out.bytes.substr(status.out.bytes.find(':') + 1);
  // The mask is hexadecimal with signal n at bit n - 1. SIGPIPE is 13 on Linux, so bit 12 (0x1000)
  // must be clear.
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << status.out.bytes;
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
  TaskRunner runner;
  // The background sleeper holds the pipes open: only killing the group ends the run.
  ChildOutput out = run_ok(runner, shell("sleep 30 & echo $!; wait"), {.time_limit = 300ms});
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit.signal, SIGKILL);
  // The script prints the sleeper's pid first; stoi stops at the newline after it.
  const pid_t grandchild = std::stoi(out.out.bytes);
  EXPECT_TRUE(eventually_gone(grandchild));
}

TEST(ChildProcess, CancellingTheTokenKillsTheChild) {
  TaskRunner runner;
  CancellationToken token;
  // The thread holds a copy of the token, and cancelling the copy must reach the run that was
  // given the original.
  std::thread canceller([token] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  ChildOutput out = run_ok(runner, shell("sleep 30"), {.cancel = token});
  canceller.join();
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.exit.signal, SIGKILL);
}

TEST(ChildProcess, OutputBeyondTheCapIsDrainedAndReported) {
  TaskRunner runner;
  // 200000 bytes are more than a pipe holds by default, so head would block if reading stopped at
  // the cap. The "done" on standard error proves that it got to its end.
  ChildOutput out = run_ok(runner, shell("head -c 200000 /dev/zero; echo done >&2"), {.output_cap = 1000});
  EXPECT_EQ(out.out.bytes.size(), 1000u);
  EXPECT_TRUE(out.out.overflowed);
  EXPECT_EQ(out.err.bytes, "done\n");
  EXPECT_FALSE(out.err.overflowed);
}

TEST(ChildProcess, ChildSeesDefaultSignalsEvenWhenTheHostIgnoresSigpipe) {
  TaskRunner runner;
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so the child would inherit this unless the start
  // resets it. The setting is process-wide and has to be restored before other tests run.
  sigaction(SIGPIPE, &ignore, &previous);
  // With SIGPIPE ignored, `yes` would report a broken pipe on standard error.
  ChildOutput out = run_ok(runner, shell("yes | head -n 1"));
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(out.out.bytes, "y\n");
  EXPECT_EQ(out.err.bytes, "");
}

TEST(ChildProcess, DroppingTheHandleKillsAndReapsTheChild) {
  TaskRunner runner;
  pid_t pid = runner.run([]() -> Task<pid_t> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto child = ChildProcess::spawn(executor, ChildSpec{.program = "sleep", .args = {"30"}}).value();
    // Only the pid leaves the coroutine. The handle is destroyed with its frame while the child
    // still has most of its 30 seconds to sleep.
    co_return child->pid();
  }());
  EXPECT_TRUE(eventually_gone(pid));
  // Reaped, not left as a zombie of ours.
  for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + std::to_string(pid)); ++i)
    std::this_thread::sleep_for(10ms);
  // Stricter than the check above, which accepts a zombie: the /proc entry disappears only after
  // the parent has waited for the child.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ChildProcess, ExchangesLinesBackAndForth) {
  TaskRunner runner;
  std::string reply = runner.run([]() -> Task<std::string> {
    auto executor = co_await boost::asio::this_coro::executor;
    ChildSpec spec{.program = "cat", .stderr_stream = ChildStream::Null};
    auto child = ChildProcess::spawn(executor, spec).value();
    std::array<char, 64> buffer;
    // Nothing has been sent yet, so cat is silent and the non-blocking read must say so instead of
    // waiting.
    EXPECT_EQ(child->try_read_stdout(buffer).error(), std::errc::operation_would_block);
    auto writing = child->write_stdin("ping\n");
    EXPECT_TRUE(co_await std::move(writing));
    auto reading = child->read_stdout(buffer);
    auto n = co_await std::move(reading);
    // cat exits at end of input; without this the wait below would not finish.
    child->close_stdin();
    auto waiting = child->wait();
    auto exit = co_await std::move(waiting);
    EXPECT_TRUE(exit && exit->success());
    // A failed read gives an empty text, which the comparison outside then reports.
    co_return std::string(buffer.data(), n.value_or(0));
  }());
  EXPECT_EQ(reply, "ping\n");
}

}  // namespace
}  // namespace verided::async
