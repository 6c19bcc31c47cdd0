// The stdio server loop as a real child process driven over pipes: one reply line per
// request, the null-id rule, invalid UTF-8 answered and the loop going on, an over-long
// line answered and the loop ending, notifications and blank lines unanswered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// What one child left behind. The status is the raw waitpid value, so it has to go through
// WIFEXITED and WEXITSTATUS before it means an exit code.
struct ChildRun {
  std::string out;
  std::string err;
  int status = -1;
};

// A pipe may accept only part of a large buffer, so this continues from the bytes already written
// until all are sent or a write fails.
void write_all_fd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the child closed its input (it ended the loop)
    done += static_cast<std::size_t>(n);
  }
}

// Reads until end of file, which a pipe reports only once every copy of its write end is closed.
// The parent therefore has to close its own copies of the child's output ends first, or this would
// never return.
std::string read_all_fd(int fd) {
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Runs the test server with `input` on its standard input, closed afterwards.
ChildRun run_server(const std::string& input) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  // The child puts the pipe ends on descriptors 0 to 2 and then closes all six originals. Its copy
  // of in[1] matters most: if it stayed open, the server would hold its own input open and never
  // see the end. If the exec fails, the child exits with 127, which none of the tests expect.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execl(MCP_STDIO_CORE_SERVER, MCP_STDIO_CORE_SERVER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // Input is written on its own thread because pipes hold little: with a single thread, parent and
  // child could each block on a full pipe. SIGPIPE is ignored before the thread starts, so a child
  // that stops reading makes the write fail instead of killing the test process.
  std::thread feeder([&] {
    write_all_fd(in[1], input);
    ::close(in[1]);
  });
  ChildRun run;
  // Error output is drained in parallel for the same reason. The two readers fill different
  // members of the result, and both threads are joined before it is returned.
  std::thread err_reader([&] { run.err = read_all_fd(err[0]); });
  run.out = read_all_fd(out[0]);
  feeder.join();
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

TEST(StdioCoreLoopTest, ServesLinesOverPipes) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;
    int exit_code;
  };
  // Has no line feed at its end; the cases add the one that finishes each reply line.
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  // Expected output is compared byte for byte, so key order counts: a request with an explicit
  // null id gets "id" first, while other results, and the parse error with its null id, start with
  // "jsonrpc". The "Content-Length: 2" line shows that this loop reads lines only, taking a header
  // as unreadable JSON.
  const std::vector<Case> cases{
      {"empty input", "", "", 0},
      {"one ping", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n", 0},
      {"last line without line feed, blank lines skipped",
       "\n  \n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"value\":\"hi\"}}}",
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"text\":\"hi\",\"type\":\"text\"}],\"isError\":false}}\n", 0},
      {"null id answered in key order", "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n",
       "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n", 0},
      {"minus one id in the usual order", "{\"jsonrpc\":\"2.0\",\"id\":-1,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":-1,\"result\":{}}\n", 0},
      {"notification unanswered", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", "", 0},
      {"invalid utf-8 then served", "\xff\xfe\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n",
       parse_error + "\n{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n", 0},
      {"unreadable text answered", "Content-Length: 2\n", parse_error + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_server(c.input);
    EXPECT_EQ(run.out, c.output);
    // An exit code is only defined for a child that exited by itself, so a child killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code) << run.err;
  }
}

TEST(StdioCoreLoopTest, OverLongLineIsAnsweredAndEndsTheLoop) {
  // One byte above the limit of 67108864 (64 * 1024 * 1024). The ping behind it must stay
  // unanswered, which the exact output comparison below proves.
  std::string input(67108865, 'x');
  input += "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  const ChildRun run = run_server(input);
  EXPECT_EQ(run.out,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request\",\"data\":{\"maxMessageBytes\":67108864}}}\n");
  ASSERT_TRUE(WIFEXITED(run.status));
  // The loop ends with an error, which the server's main prints to standard error before returning
  // 1.
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "MCP transport error: inbound message exceeded max_message_bytes (67108864)\n");
}

}  // namespace
