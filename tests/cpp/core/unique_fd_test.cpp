// The descriptor owner: who closes, and when.
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace verided::core {
namespace {

// Reading the descriptor flags fails on a closed number. Check before opening anything else, since
// the system hands out the lowest free number again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnDestructionAndResetButNotAfterRelease) {
  int raw = open_null();
  { UniqueFd owner(raw); EXPECT_TRUE(owner); EXPECT_EQ(owner.get(), raw); }
  EXPECT_FALSE(is_open(raw));

  raw = open_null();
  UniqueFd owner(raw);
  // Opened while `raw` is still open, so the two numbers must differ and the check on `raw` below
  // means something.
  const int next = open_null();
  owner.reset(next);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(owner.get(), next);
  owner.reset();
  EXPECT_FALSE(is_open(next));
  EXPECT_FALSE(owner);

  raw = open_null();
  {
    UniqueFd kept(raw);
    EXPECT_EQ(kept.release(), raw);
    EXPECT_FALSE(kept);
  }
  // The owner is gone but had released the descriptor, so the test has to close it itself.
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, MovingHandsOverOwnershipAndClosesTheReplacedDescriptor) {
  const int first = open_null();
  const int second = open_null();
  UniqueFd a(first);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first);
  UniqueFd c(second);
  c = std::move(b);
  EXPECT_FALSE(is_open(second));
  EXPECT_EQ(c.get(), first);
  EXPECT_TRUE(is_open(first));
}

TEST(UniqueFd, CloseReportsTheOutcomeOnce) {
  const int raw = open_null();
  UniqueFd owner(raw);
  EXPECT_EQ(owner.close(), 0);
  EXPECT_FALSE(owner);
  EXPECT_FALSE(is_open(raw));
  // An owner that is already empty reports EBADF; closing the old number again could hit a
  // descriptor opened since.
  EXPECT_EQ(owner.close(), EBADF);
  EXPECT_EQ(UniqueFd().close(), EBADF);
}

}  // namespace
}  // namespace verided::core
