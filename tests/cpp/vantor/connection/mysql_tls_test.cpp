// The MySQL session encryption check and the TLS policy against a second MariaDB server
// that this fixture starts on a free loopback port, with a throwaway data directory and
// a self-signed certificate, and stops by its pid.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vantor/connection/engine_fixture.hpp"
#include "vantor/connection/session_setup.hpp"

// Prepares one server for the whole suite and checks how sessions to it are reported.
// SetUpTestSuite creates the certificate and the data directory, then start_server spawns the
// process and polls until a session answers from that directory. A failure is kept in error_,
// which SetUp turns into a failure of each test. The tests connect through url() with or without
// an ssl-mode and read the outcome from the captured TLS events. Directory, port, pid and error
// text are static and shared by the suite. Child processes inherit this environment.
extern char** environ;

namespace verided::vantor::connection {
namespace {

using testing::config_for;
using testing::connect_or_fail;
using testing::run_task;

// Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The socket is
// closed before the server starts, so the number is not reserved and another process can still
// take it.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The arguments are taken by value because argv needs mutable pointers into strings that live
// through the call. The program is looked up in PATH. A result of -1 means nothing was started;
// otherwise the caller has to reap the child with waitpid.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives the exit status, or -1 when the program could not be started or was ended by a signal.
// Through "sh -c" a missing program shows as the shell's 127, so testing for non-zero covers that
// case too.
int run(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TlsMariaDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new sql::testing::TempDir();
    const std::string root = dir_->file("");
    const std::string log = dir_->file("setup.log");
    if (run({"sh", "-c",
             "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + root + "key.pem' -out '" + root +
                 "cert.pem' -days 1 -subj /CN=localhost >'" + log + "' 2>&1 && mkdir -p '" + root + "tmp' && "
                 "mariadb-install-db --no-defaults --user=root --datadir='" + root + "data' --tmpdir='" + root +
                 "tmp' --auth-root-authentication-method=normal --skip-test-db "
                 ">>'" + log + "' 2>&1"}) != 0) {
      std::ifstream in(log);
      error_ = "could not prepare the data directory: " + std::string(std::istreambuf_iterator<char>(in), {});
      return;
    }
    // Another test process may take the same free port first: start again on a new one
    // until the server that answers is this one.
    for (int start = 0; start < 5; ++start) {
      // Clears the text of the previous attempt; left in place, it would make SetUp fail each test
      // even though a later start succeeded.
      error_.clear();
      if (start_server(root)) return;
      stop_server();
    }
  }

  // Starts mariadbd on a fresh port and waits until it accepts a session whose data
  // directory is ours. False, with `error_` set, when it does not come up.
  static bool start_server(const std::string& root) {
    port_ = free_port();
    pid_ = spawn({"mariadbd", "--no-defaults", "--user=root", "--datadir=" + root + "data",
                  "--port=" + std::to_string(port_), "--bind-address=127.0.0.1", "--socket=" + root + "sock",
                  "--pid-file=" + root + "pid", "--tmpdir=" + root + "tmp", "--skip-grant-tables", "--skip-log-bin",
                  "--innodb-buffer-pool-size=16M", "--ssl-cert=" + root + "cert.pem", "--ssl-key=" + root + "key.pem",
                  "--log-error=" + root + "err.log"});
    if (pid_ < 0) {
      error_ = "could not start mariadbd";
      return false;
    }
    // Ready once it accepts a session; each attempt fails fast while it is starting.
    sql::PoolOptions once;
    once.acquire_timeout = std::chrono::seconds(1);
    // With a pause of 50 ms between attempts, 600 attempts wait at least 30 seconds in all.
    for (int attempt = 0; attempt < 600; ++attempt) {
      // Encryption is switched off here so that readiness does not depend on the TLS setup under
      // test.
      auto pool = run_task(sql::Pool::connect(url("ssl-mode=disabled"), once));
      if (pool) {
        auto row = run_task(pool->fetch_one(sql::Query("SELECT @@datadir")));
        run_task(pool->close());
        // A failed query becomes an empty string here and so counts as a foreign server, just like
        // a different directory.
        const bool ours = row && row->get<std::string>(0).value_or("").starts_with(root);
        if (!ours) error_ = "another server answered on the chosen port";
        return ours;
      }
      int status = 0;
      // WNOHANG only looks: the pid comes back if the child has already exited, and that call has
      // reaped it. Resetting pid_ then keeps stop_server from signalling a number the system may
      // have reused.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "mariadbd exited while starting";
        return false;
      }
      ::usleep(50'000);
    }
    error_ = "mariadbd did not become ready";
    return false;
  }

  // Waits for the process to end, since the next start uses the same data directory. With no
  // running child it does nothing, so it may be called after a failed start.
  static void stop_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  static void TearDownTestSuite() {
    // The server has its files open in this directory, so it must be gone before the directory is
    // deleted.
    stop_server();
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running against a server that is not
    // there.
    if (!error_.empty()) GTEST_FAIL() << error_;
  }

  static std::string url(std::string_view query = "") {
    std::string u = fmt::format("mysql://root@127.0.0.1:{}/mysql", port_);
    if (!query.empty()) u += "?" + std::string(query);
    return u;
  }

  static inline sql::testing::TempDir* dir_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline pid_t pid_ = -1;
  static inline std::string error_;
};

std::vector<observability::Event> tls_events(const verided::testing::DiagCapture& events) {
  std::vector<observability::Event> out;
  for (auto& e : events.events())
    if (e.message.starts_with("mysql.connection.tls.")) out.push_back(std::move(e));
  return out;
}

TEST_F(TlsMariaDb, DefaultPolicyNegotiatesTlsAndReportsTheCipher) {
  verided::testing::DiagCapture events;
  VantorConfig c = config_for(url());
  c.read_replica_url = url();
  auto engine = connect_or_fail(c);
  ASSERT_TRUE(engine);
  // The URL came in without an ssl-mode; the default policy added REQUIRED to both the primary and
  // the replica URL.
  EXPECT_EQ(engine->config().database_url, url("ssl-mode=REQUIRED"));
  EXPECT_EQ(*engine->config().read_replica_url, url("ssl-mode=REQUIRED"));
  EXPECT_EQ(events.with_message("mysql.connection.ssl_mode.policy_applied").size(), 1u);
  EXPECT_EQ(events.with_message("mysql.replica.ssl_mode.policy_applied").size(), 1u);
  auto reported = tls_events(events);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(*reported[0].field("role"), "primary");
  EXPECT_EQ(*reported[1].field("role"), "replica");
  for (const auto& e : reported) {
    EXPECT_EQ(e.message, "mysql.connection.tls.negotiated");
    EXPECT_EQ(e.level, observability::Level::Info);
    EXPECT_EQ(*e.field("tls"), "true");
    // Both URLs name the same server, so the primary pool can confirm the cipher for both events.
    // SHOW STATUS returns name and value, hence column 1.
    auto cipher = run_task(engine->primary_pool().fetch_one(sql::Query("SHOW STATUS LIKE 'Ssl_cipher'")));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(*e.field("cipher"), cipher->get<std::string>(1).value());
    EXPECT_FALSE(e.field("cipher")->empty());
  }
  run_task(engine->close());
}

TEST_F(TlsMariaDb, APlaintextSessionIsReportedButConnectSucceeds) {
  verided::testing::DiagCapture events;
  // An explicit ssl-mode is kept, so the session stays in plaintext and is reported as a warning
  // instead of being refused.
  auto engine = connect_or_fail(config_for(url("ssl-mode=disabled")));
  ASSERT_TRUE(engine);
  auto reported = tls_events(events);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].level, observability::Level::Warn);
  EXPECT_EQ(reported[0].message,
            "mysql.connection.tls.plaintext: the MySQL session is NOT encrypted \u2014 credentials and query data "
            "cross the network in the clear. Set `ssl-mode=REQUIRED` (or stricter) in the connection URL, or "
            "VANTOR_MYSQL_SSL_POLICY=require-tls, to refuse this connection instead.");
  EXPECT_EQ(*reported[0].field("tls"), "false");
  EXPECT_EQ(*reported[0].field("role"), "primary");
  run_task(engine->close());
}

TEST_F(TlsMariaDb, AFailedProbeIsReportedAsUnknown) {
  auto pool = run_task(sql::Pool::connect(url("ssl-mode=disabled")));
  ASSERT_TRUE(pool);
  // With the pool closed the check cannot run its query, which is what forces the "unknown"
  // outcome.
  run_task(pool->close());
  verided::testing::DiagCapture events;
  run_task(mysql_session_encryption_check(*pool, "replica"));
  auto reported = tls_events(events);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].level, observability::Level::Warn);
  EXPECT_TRUE(reported[0].message.starts_with(
      "mysql.connection.tls.unknown: could not determine whether the session is encrypted: "));
  EXPECT_EQ(*reported[0].field("role"), "replica");
}

}  // namespace
}  // namespace verided::vantor::connection
