/*
 * Checks how a device string becomes a DeviceSpec, how a spec resolves to a usable backend, and
 * how a thread pins a device. Parsing either yields a spec with a canonical device string or an
 * error with an exact message. Resolution takes the parsed spec and, for the accelerators tried
 * here, falls back to the CPU and emits one warning event. The pin tests rely on exchange
 * returning the previous value, which the caller must hand back to restore it.
 */
#include "ml/device/device.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/event_capture.hpp"

namespace verided::ml::device {
namespace {

// Input is trimmed, including the Unicode space U+2003, and lower-cased before matching. CUDA
// without an index means device 0, while cpu and mps drop a valid index. The index must fit 32
// bits: 4294967295 is accepted and 4294967296 is not. "foo:x" has two faults and reports the
// index, so the index is checked before the backend name. "cuda:1:2" splits at the first colon
// only.
TEST(DeviceTest, ParsingTable) {
  const struct {
    const char* text;
    std::optional<DeviceSpec> spec;
    const char* error;
    const char* device_string;
  } cases[] = {
      {" \tCUDA:2\u2003", DeviceSpec{DeviceBackend::Cuda, 2}, nullptr, "cuda:2"},
      {"cuda", DeviceSpec{DeviceBackend::Cuda, 0}, nullptr, "cuda:0"},
      {"mps:3", DeviceSpec{DeviceBackend::Mps, std::nullopt}, nullptr, "mps"},
      {"cpu:7", DeviceSpec{DeviceBackend::Cpu, std::nullopt}, nullptr, "cpu"},
      {"rocm:+5", DeviceSpec{DeviceBackend::Rocm, 5}, nullptr, "rocm:5"},
      {"rocm:4294967295", DeviceSpec{DeviceBackend::Rocm, 4294967295u}, nullptr, "rocm:4294967295"},
      {"   ", std::nullopt, "device string is empty", nullptr},
      {"", std::nullopt, "device string is empty", nullptr},
      {"tpu", std::nullopt, "unknown backend: tpu", nullptr},
      {"Vulkan:0", std::nullopt, "unknown backend: vulkan", nullptr},
      {":1", std::nullopt, "unknown backend: ", nullptr},
      {"cuda:", std::nullopt, "bad device index: ", nullptr},
      {"cuda:-1", std::nullopt, "bad device index: -1", nullptr},
      {"cuda:x", std::nullopt, "bad device index: x", nullptr},
      {"cuda:1:2", std::nullopt, "bad device index: 1:2", nullptr},
      {"cuda:4294967296", std::nullopt, "bad device index: 4294967296", nullptr},
      {"foo:x", std::nullopt, "bad device index: x", nullptr},
      {"cuda:+", std::nullopt, "bad device index: +", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_device_spec(c.text);
    if (c.spec) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, *c.spec) << c.text;
      EXPECT_EQ(r->device_string(), c.device_string) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

TEST(DeviceTest, ResolutionFallsBackToCpuWithAnEvent) {
  const struct {
    const char* text;
    const char* diagnostic;
    bool event;
  } cases[] = {
      {"cpu:7", "explicit cpu", false},
      {" CUDA:2 ", "fallback:cuda:2:feature_disabled", true},
      {"mps:3", "fallback:mps:feature_disabled", true},
      {"rocm", "fallback:rocm:0:feature_disabled", true},
  };
  // The capture is created anew for each row, so the event count belongs to that row alone. An
  // explicit cpu request is not a fallback and must stay silent.
  for (const auto& c : cases) {
    testing::DiagCapture capture;
    const BackendInfo info = resolve_device(*parse_device_spec(c.text));
    // The diagnostic is the one part that differs between rows: it holds the requested device in
    // canonical form, so "rocm" appears as rocm:0 and "mps:3" as mps.
    EXPECT_EQ(info, BackendInfo::cpu(c.diagnostic)) << c.text;
    EXPECT_EQ(info.accelerator, "cpu");
    EXPECT_EQ(info.device_string, "cpu");
    EXPECT_EQ(info.device_count, 1u);
    EXPECT_TRUE(info.available);
    const auto events = capture.events_for("verided_ml::device");
    ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.text;
    if (c.event) {
      const auto& e = events[0];
      EXPECT_EQ(e.level, observability::Level::Warn);
      EXPECT_EQ(*e.field("event_name"), "device.fallback");
      EXPECT_EQ(*e.field("requested_device"), parse_device_spec(c.text)->device_string());
      EXPECT_EQ(*e.field("fallback_backend"), "cpu");
      EXPECT_EQ(*e.field("fallback_reason"), "feature_disabled");
    }
  }
}

// A pin belongs to the thread that set it; exchanging hands back the outer one for nesting.
TEST(DevicePin, PerThreadAndNested) {
  EXPECT_FALSE(pinned_device());
  const DeviceSpec cuda1{DeviceBackend::Cuda, 1};
  EXPECT_FALSE(exchange_pinned_device(cuda1));
  const auto outer = exchange_pinned_device(DeviceSpec{});
  EXPECT_EQ(outer, cuda1);
  // Starts out set, so finding it empty after the join proves that the other thread read its own
  // unset pin and not this thread's.
  std::optional<DeviceSpec> seen_elsewhere = cuda1;
  std::thread([&] { seen_elsewhere = pinned_device(); }).join();
  EXPECT_FALSE(seen_elsewhere);
  EXPECT_EQ(exchange_pinned_device(outer), DeviceSpec{});
  EXPECT_EQ(pinned_device(), cuda1);
  // Clears the pin so that later tests on this thread start without one.
  exchange_pinned_device(std::nullopt);
  EXPECT_FALSE(pinned_device());
}

}  // namespace
}  // namespace verided::ml::device
