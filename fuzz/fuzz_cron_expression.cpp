// Fuzzes the cron expression parser. Any text must parse or be refused, never crash; for an
// accepted expression the next fire times, a few steps on from a few starting points, are
// strictly increasing and each one matches the expression.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workflow/cron.hpp"

using verided::workflow::CronExpression;
using namespace std::chrono;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr int kSteps = 4;

bool matches_at(const CronExpression& cron, sys_seconds t) {
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss clock(t - day);
  return cron.matches(static_cast<uint32_t>(clock.seconds().count()),
                      static_cast<uint32_t>(clock.minutes().count()),
                      static_cast<uint32_t>(clock.hours().count()),
                      static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                      weekday(day).c_encoding());
}

void check_steps(const CronExpression& cron, sys_seconds start) {
  sys_seconds previous = start;
  for (int i = 0; i < kSteps; ++i) {
    const auto next = cron.next_after(previous);
    if (!next) return;
    if (*next <= previous || !matches_at(cron, *next)) fail();
    previous = *next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cron = CronExpression::parse(text);
  if (!cron) return 0;
  check_steps(*cron, sys_days{2024y / February / 28d} + 23h + 59min + 58s);
  check_steps(*cron, sys_days{1969y / December / 31d} + 23h + 59min + 59s);
  check_steps(*cron, sys_days{2099y / December / 31d} + 23h);
  return 0;
}
