// Version-4 ids: their version and variant bits, that a burst of them repeats nothing, and
// that a forked child never hands out the ids its parent is about to draw.
#include "core/uuid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace verided::core {
namespace {

TEST(UuidV4, BitsAreSetAndABurstAcrossThreadsRepeatsNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;  // several refills of each thread's block
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(Uuid::new_v4().to_string());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& ids : drawn) {
    for (const auto& id : ids) {
      const auto parsed = Uuid::parse(id);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->version(), 4);
      EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(UuidV4, AForkedChildDrawsFreshIds) {
  (void)Uuid::new_v4();  // the parent's block now holds unspent bytes
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = Uuid::new_v4().to_string();
    (void)!write(pipe_fds[1], id.data(), id.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  char buffer[36];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = read(pipe_fds[0], buffer + got, sizeof buffer - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, sizeof buffer);
  EXPECT_NE(std::string(buffer, sizeof buffer), Uuid::new_v4().to_string());
}

}  // namespace
}  // namespace verided::core
