#include "ml/core/blas_threads.hpp"

#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace verided::ml::core {

std::size_t processor_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

namespace {

// The leading positive integer of an environment variable ("4" or, for nested OpenMP
// levels, "4,2"), or none.
std::optional<std::size_t> env_count(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  text = text.substr(0, text.find(','));
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count == 0) return std::nullopt;
  return count;
}

std::atomic<bool> g_started{false};
std::mutex g_mutex;
std::size_t g_serial_scopes = 0;  // under g_mutex
int g_setting_before = 1;         // OpenBLAS's setting when the first scope began, under g_mutex

// OpenBLAS's setting as the user has it; requires g_mutex.
int user_setting_locked() { return g_serial_scopes > 0 ? g_setting_before : openblas_get_num_threads(); }

}  // namespace

std::size_t configured_thread_count() {
  if (auto count = env_count("OPENBLAS_NUM_THREADS")) return *count;
  if (auto count = env_count("OMP_NUM_THREADS")) return *count;
  return processor_count();
}

void start_blas_threads() {
  if (g_started.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_mutex);
  if (g_started.load(std::memory_order_relaxed)) return;
  const std::size_t wanted = configured_thread_count();
  // A setting other than 1 is someone's limit in force (threadpoolctl's, whose end gives
  // back the 1 it found): the pool starts on the first call after it instead.
  if (user_setting_locked() != 1) return;
  if (wanted > 1) {
    const int threads = static_cast<int>(std::min<std::size_t>(wanted, 1024));
    if (g_serial_scopes > 0)
      g_setting_before = threads;  // the last scope's end gives it to OpenBLAS
    else
      openblas_set_num_threads(threads);
  }
  g_started.store(true, std::memory_order_release);
}

std::size_t numeric_thread_limit() {
  std::lock_guard lock(g_mutex);
  const int setting = user_setting_locked();
  if (setting <= 1 && !g_started.load(std::memory_order_relaxed)) return configured_thread_count();
  return static_cast<std::size_t>(std::max(setting, 1));
}

// While maps run on the data-parallel pool every processor already has a task, and a
// product called from a task that also fanned out to OpenBLAS's pool would put two threads
// on each processor (and queue the tasks' products behind one another on its pool): so
// OpenBLAS runs each call on its calling thread alone, as OpenMP-parallel code does with it.
SerialBlasScope::SerialBlasScope() {
  std::lock_guard lock(g_mutex);
  if (g_serial_scopes++ > 0) return;
  g_setting_before = openblas_get_num_threads();
  if (g_setting_before > 1) openblas_set_num_threads(1);
}

SerialBlasScope::~SerialBlasScope() {
  std::lock_guard lock(g_mutex);
  if (--g_serial_scopes > 0) return;
  if (g_setting_before > 1) openblas_set_num_threads(g_setting_before);
}

namespace blas_threads_detail {

// A thread may hold the lock at the moment of fork. The child has none of the parent's
// scopes, so it starts with none alive and OpenBLAS's setting given back.
void before_fork() { g_mutex.lock(); }
void after_fork_in_parent() { g_mutex.unlock(); }
void after_fork_in_child() {
  if (g_serial_scopes > 0 && g_setting_before > 1) openblas_set_num_threads(g_setting_before);
  g_serial_scopes = 0;
  g_mutex.unlock();
}

}  // namespace blas_threads_detail

}  // namespace verided::ml::core
