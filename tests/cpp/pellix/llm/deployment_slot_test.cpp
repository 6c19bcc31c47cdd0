// The deployment record a Python handle holds until one client takes it.
#include "pellix/llm/deployment_slot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/posture_guard.hpp"

namespace verided::pellix::llm {
namespace {

using verided::testing::PostureGuard;

// Reading leaves the record in place, and take() moves the slot to its consumed state. After that
// both calls return the same Consumed error.
TEST(DeploymentSlot, TheRecordIsTakenOnceAndReadUntilThen) {
  DeploymentSlot slot(LlmDeployment::ollama_default());
  std::string seen;
  ASSERT_TRUE(slot.read([&](const LlmDeployment& d) { seen = std::string(d.preset_name); }));
  EXPECT_FALSE(slot.consumed());

  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->preset_name, seen);
  EXPECT_TRUE(slot.consumed());

  const auto again = slot.take();
  ASSERT_FALSE(again);
  EXPECT_EQ(to_string(again.error()), "LlmDeployment already consumed by LlmClient.from_deployment()");
  // The callback must not run on a consumed slot; if it did, FAIL() would record it.
  const auto read = slot.read([](const LlmDeployment&) { FAIL() << "a consumed slot has no record"; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), DeploymentTakeError::Consumed);
}

// The exception reaches the caller unchanged, yet the slot is unusable afterwards: take() reports
// the poisoned lock although the record was never taken.
TEST(DeploymentSlot, AReaderThatThrowsPoisonsTheSlot) {
  DeploymentSlot slot(LlmDeployment::ollama_default());
  EXPECT_THROW((void)slot.read([](const LlmDeployment&) { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  const auto taken = slot.take();
  ASSERT_FALSE(taken);
  EXPECT_EQ(to_string(taken.error()), "LlmDeployment lock poisoned");
}

TEST(DeploymentSlot, TheClientCarriesTheDeploymentPastThePerRequestGate) {
  // The guard is set before the client is built and lasts to the end of the test, so both HTTP
  // clients are created and inspected under the required posture.
  PostureGuard required(true);
  DeploymentSlot slot(LlmDeployment::ollama_default());
  auto client = client_from_slot(slot);
  ASSERT_TRUE(client);
  ASSERT_EQ(client->deployments().size(), 1u);
  EXPECT_EQ(client->deployments()[0].preset_name, LlmDeployment::ollama_default().preset_name);
  EXPECT_TRUE(client->http().ungoverned());
  EXPECT_TRUE(client->loopback_http().ungoverned());
  EXPECT_TRUE(slot.consumed());

  // Building a client uses up the slot just as take() does, so a second client is refused.
  const auto second = client_from_slot(slot);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), DeploymentTakeError::Consumed);
}

}  // namespace
}  // namespace verided::pellix::llm
