#include "async/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/blocking_pool.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace verided::async {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// How often the exit is polled where the kernel offers no process descriptor.
constexpr std::chrono::milliseconds kExitPollInterval{10};

std::error_code os_error(int code) { return {code, std::system_category()}; }

struct PipeEnds {
  core::UniqueFd read;
  core::UniqueFd write;
};

Result<PipeEnds, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(os_error(errno));
  return PipeEnds{core::UniqueFd(fds[0]), core::UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A group of its own (so the whole tree can be killed), no inherited signal mask, and every
// signal back to its default: a host that ignores SIGPIPE (the Python interpreter does)
// would otherwise hand that to the child through exec.
void configure_attributes(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Connects one standard stream of the child: to the child's end of a new pipe (the parent
// keeps the other end in `parent_end`), or to the null device.
Result<void, std::error_code> connect_stream(posix_spawn_file_actions_t& actions, int target, ChildStream how,
                                             std::vector<core::UniqueFd>& child_ends, core::UniqueFd& parent_end) {
  if (how == ChildStream::Null) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    return {};
  }
  auto pipe = make_pipe();
  if (!pipe) return unexpected(pipe.error());
  const bool child_reads = target == STDIN_FILENO;
  core::UniqueFd child_end = std::move(child_reads ? pipe->read : pipe->write);
  parent_end = std::move(child_reads ? pipe->write : pipe->read);
  // Our end never blocks a worker, not even for a read that must not wait.
  ::fcntl(parent_end.get(), F_SETFL, ::fcntl(parent_end.get(), F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
  child_ends.push_back(std::move(child_end));
  return {};
}

// The inherited environment with the ChildSpec's variables added or replaced.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : spec.env) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

ChildExit decode_status(int status) {
  ChildExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

int open_process_descriptor(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::atomic<bool> reaped{false};
  std::optional<ChildExit> exit;
  std::optional<Descriptor> stdin_pipe;
  std::optional<Descriptor> stdout_pipe;
  std::optional<Descriptor> stderr_pipe;
  // Readable once the child has ended; absent where the kernel has no process descriptors.
  std::optional<Descriptor> process_fd;

  // Reaps the child when it has ended; true once reaped.
  Result<bool, std::error_code> try_reap() {
    if (exit) return true;
    int status = 0;
    pid_t got = 0;
    do got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got < 0) return unexpected(os_error(errno));
    if (got == 0) return false;
    exit = decode_status(status);
    reaped.store(true, std::memory_order_release);
    return true;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// A child that ends without reading its input makes the write to its pipe fail; with
// SIGPIPE at its default that failure would end this whole process instead of coming back
// as EPIPE. A handler the host installed is left alone; children get the default back.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

// A NUL ends a text at the system call: the child would run another program, with other
// arguments or in another directory than the ones given. No such text holds one.
bool holds_nul(const ChildSpec& spec) {
  auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (nul(spec.program) || (spec.working_dir && nul(*spec.working_dir))) return true;
  for (const std::string& arg : spec.args)
    if (nul(arg)) return true;
  for (const auto& [name, value] : spec.env)
    if (nul(name) || nul(value)) return true;
  return false;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>, std::error_code> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                                          const ChildSpec& spec) {
  if (holds_nul(spec)) return unexpected(std::make_error_code(std::errc::invalid_argument));
  ignore_broken_pipes();
  SpawnSetup setup;
  configure_attributes(setup.attr);
  std::vector<core::UniqueFd> child_ends;
  core::UniqueFd stdin_end, stdout_end, stderr_end;
  for (auto [target, how, end] : {std::tuple{STDIN_FILENO, spec.stdin_stream, &stdin_end},
                                  std::tuple{STDOUT_FILENO, spec.stdout_stream, &stdout_end},
                                  std::tuple{STDERR_FILENO, spec.stderr_stream, &stderr_end}}) {
    if (auto connected = connect_stream(setup.actions, target, how, child_ends, *end); !connected)
      return unexpected(connected.error());
  }
  if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str());

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return unexpected(os_error(rc));
  child_ends.clear();  // the child holds its ends now

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  if (stdin_end.get() >= 0) impl->stdin_pipe.emplace(executor, stdin_end.release());
  if (stdout_end.get() >= 0) impl->stdout_pipe.emplace(executor, stdout_end.release());
  if (stderr_end.get() >= 0) impl->stderr_pipe.emplace(executor, stderr_end.release());
  if (const int fd = open_process_descriptor(pid); fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    impl->process_fd.emplace(executor, fd);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
  if (!impl_ || impl_->reaped.load(std::memory_order_acquire)) return;
  kill();
  spawn_blocking([pid = impl_->pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

pid_t ChildProcess::pid() const { return impl_->pid; }

void ChildProcess::kill() {
  if (impl_->reaped.load(std::memory_order_acquire)) return;
  ::kill(-impl_->pid, SIGKILL);
}

Task<Result<void, std::error_code>> ChildProcess::write_stdin(std::string bytes) {
  if (!impl_->stdin_pipe) co_return unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto writing = asio::async_write(*impl_->stdin_pipe, asio::buffer(bytes), kUseTuple);
  auto [ec, written] = co_await std::move(writing);
  (void)written;
  if (ec) co_return unexpected(std::error_code(ec));
  co_return Result<void, std::error_code>{};
}

void ChildProcess::close_stdin() { impl_->stdin_pipe.reset(); }

namespace {

Task<Result<std::size_t, std::error_code>> read_some_from(std::optional<Descriptor>& pipe, std::span<char> buffer) {
  if (!pipe) co_return unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto reading = pipe->async_read_some(asio::buffer(buffer.data(), buffer.size()), kUseTuple);
  auto [ec, n] = co_await std::move(reading);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return unexpected(std::error_code(ec));
  co_return n;
}

}  // namespace

Task<Result<std::size_t, std::error_code>> ChildProcess::read_stdout(std::span<char> buffer) {
  return read_some_from(impl_->stdout_pipe, buffer);
}

Task<Result<std::size_t, std::error_code>> ChildProcess::read_stderr(std::span<char> buffer) {
  return read_some_from(impl_->stderr_pipe, buffer);
}

Result<std::size_t, std::error_code> ChildProcess::try_read_stdout(std::span<char> buffer) {
  if (!impl_->stdout_pipe) return unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const ssize_t n = ::read(impl_->stdout_pipe->native_handle(), buffer.data(), buffer.size());
  if (n < 0) {
    const int code = errno == EAGAIN ? EWOULDBLOCK : errno;
    return unexpected(os_error(code));
  }
  return static_cast<std::size_t>(n);
}

Task<Result<ChildExit, std::error_code>> ChildProcess::wait() {
  for (;;) {
    auto reaped = impl_->try_reap();
    if (!reaped) co_return unexpected(reaped.error());
    if (*reaped) co_return *impl_->exit;
    if (impl_->process_fd) {
      auto waiting = impl_->process_fd->async_wait(Descriptor::wait_read, kUseTuple);
      auto [ec] = co_await std::move(waiting);
      if (ec) co_return unexpected(std::error_code(ec));
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, kExitPollInterval);
      auto waiting = timer.async_wait(kUseTuple);
      auto [ec] = co_await std::move(waiting);
      if (ec) co_return unexpected(std::error_code(ec));
    }
  }
}

std::optional<ChildExit> ChildProcess::exit_status() const { return impl_->exit; }

// ---- run_child ----

namespace {

using ReadFn = Task<Result<std::size_t, std::error_code>> (ChildProcess::*)(std::span<char>);

// Reads a stream to its end, keeping up to the cap.
Task<void> collect(ChildProcess& child, ReadFn read, std::size_t cap, CollectedStream& into) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto reading = (child.*read)(buffer);
    auto got = co_await std::move(reading);
    if (!got || *got == 0) co_return;
    const std::size_t room = into.bytes.size() < cap ? cap - into.bytes.size() : 0;
    into.bytes.append(buffer.data(), std::min(room, *got));
    if (*got > room) into.overflowed = true;
  }
}

// Writes the input and closes standard input; a child that ended first refuses the write,
// which is its business.
Task<void> feed(ChildProcess& child, std::optional<std::string> input) {
  if (input) {
    auto writing = child.write_stdin(std::move(*input));
    (void)co_await std::move(writing);
  }
  child.close_stdin();
}

Task<void> nothing() { co_return; }

Task<void> await_exit(ChildProcess& child, Result<ChildExit, std::error_code>& into) {
  auto waiting = child.wait();
  into = co_await std::move(waiting);
}

Task<void> collect_all(ChildProcess& child, const ChildSpec& spec, ChildRunOptions& options, ChildOutput& out,
                       Result<ChildExit, std::error_code>& exit) {
  using namespace asio::experimental::awaitable_operators;
  const bool piped_out = spec.stdout_stream == ChildStream::Pipe;
  const bool piped_err = spec.stderr_stream == ChildStream::Pipe;
  auto feeding = feed(child, std::move(options.input));
  auto out_draining = piped_out ? collect(child, &ChildProcess::read_stdout, options.output_cap, out.out) : nothing();
  auto err_draining = piped_err ? collect(child, &ChildProcess::read_stderr, options.output_cap, out.err) : nothing();
  auto exiting = await_exit(child, exit);
  auto all = std::move(feeding) && std::move(out_draining) && std::move(err_draining) && std::move(exiting);
  co_await std::move(all);
}

// Collects the child to its end, or kills it when the time limit passes first.
Task<void> collect_within_limit(ChildProcess& child, const ChildSpec& spec, ChildRunOptions& options, ChildOutput& out,
                                Result<ChildExit, std::error_code>& exit) {
  using namespace asio::experimental::awaitable_operators;
  auto collecting = collect_all(child, spec, options, out, exit);
  if (!options.time_limit) {
    co_await std::move(collecting);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *options.time_limit);
  auto racing = std::move(collecting) || timer.async_wait(asio::use_awaitable);
  const auto winner = co_await std::move(racing);
  if (winner.index() == 1) {
    out.timed_out = true;
    child.kill();
    auto reaping = child.wait();
    exit = co_await std::move(reaping);
  }
}

}  // namespace

Task<Result<ChildOutput, std::error_code>> run_child(ChildSpec spec, ChildRunOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  if (options.input) spec.stdin_stream = ChildStream::Pipe;
  auto started = ChildProcess::spawn(executor, spec);
  if (!started) co_return unexpected(started.error());
  auto running = run_started_child(std::move(*started), std::move(spec), std::move(options));
  co_return co_await std::move(running);
}

Task<Result<ChildOutput, std::error_code>> run_started_child(std::unique_ptr<ChildProcess> child, ChildSpec spec,
                                                             ChildRunOptions options) {
  const auto executor = co_await asio::this_coro::executor;

  // Declared after the child: the callback may run until this registration is gone.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  CancellationToken::Registration on_cancel;
  if (options.cancel) {
    on_cancel = options.cancel->on_cancel([raw = child.get(), cancelled] {
      cancelled->store(true);
      raw->kill();
    });
  }

  ChildOutput out;
  Result<ChildExit, std::error_code> exit = unexpected(std::make_error_code(std::errc::operation_canceled));
  // The branches of the race, and the cancellation one of them sends the others, must not
  // run on two threads at once: they all run on one strand of the caller's executor.
  auto racing = asio::co_spawn(asio::make_strand(executor), collect_within_limit(*child, spec, options, out, exit),
                               asio::use_awaitable);
  co_await std::move(racing);
  on_cancel = {};
  if (!exit) co_return unexpected(exit.error());
  out.exit = *exit;
  out.cancelled = cancelled->load() && !out.timed_out;
  co_return out;
}

}  // namespace verided::async
