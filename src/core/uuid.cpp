#include "core/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace verided::core {

namespace {

void fill_random(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("verided: the operating system's random source failed; cannot draw a unique id\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

// Ids are drawn from a per-thread block of the operating system's random bytes, refilled
// when spent, so a burst of ids costs one system call per block rather than one per id.
// A forked child must never hand out the ids its parent's block still holds: the fork
// handler moves a process-wide generation on, and a block of an older generation is
// dropped unused.
std::atomic<unsigned> fork_generation{0};

void note_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
  static constexpr std::size_t kSize = 512;
  std::uint8_t bytes[kSize];
  std::size_t used = kSize;
  unsigned generation = 0;

  void take(std::uint8_t* out, std::size_t n) {
    const unsigned now = fork_generation.load(std::memory_order_relaxed);
    if (generation != now || kSize - used < n) {
      fill_random(bytes, kSize);
      used = 0;
      generation = now;
    }
    std::memcpy(out, bytes + used, n);
    // Bytes handed out are not kept: a later read of this block cannot recover an id.
    std::memset(bytes + used, 0, n);
    used += n;
  }
};

void draw_id_bytes(std::uint8_t* out, std::size_t n) {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, note_fork_in_child);
    return true;
  }();
  (void)registered;
  thread_local RandomBlock block;
  block.take(out, n);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, with hyphens exactly at the hyphenated positions when `hyphens`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int hi = hex_value(text[pos]);
    const int lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  draw_id_bytes(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

bool Uuid::is_nil() const {
  for (std::uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace verided::core
