/*
 * Drives the plugin manager with a scripted plugin that appends each register and unload call to a
 * log owned by the test, so both results and call order can be compared. A test sets the fake's
 * public flags through its own shared pointer, hands the plugin to the manager, then checks error
 * texts, the loaded list and the log. The plugins keep only a reference to the log, so each
 * manager test declares it first, and it is destroyed after the manager and the plugins. The
 * health text format is checked on its own, without a manager.
 */
#include "velder/plugins/plugin_manager.hpp"

#include <gtest/gtest.h>

namespace verided::velder {
namespace {

struct Calls {
  std::vector<std::string> log;
};

class FakePlugin : public Plugin {
 public:
  FakePlugin(std::string name, Calls& calls, std::vector<std::string> deps = {})
      : name_(std::move(name)), calls_(calls), deps_(std::move(deps)) {}
  const std::string& name() const override { return name_; }
  std::vector<std::string> dependencies() const override { return deps_; }
  // The call is logged before the flag is looked at, so a refused registration still leaves an
  // entry; the load test counts on seeing "f.register".
  Result<void, VelderError> on_register() override {
    calls_.log.push_back(name_ + ".register");
    if (fail_register) return std::unexpected(VelderError::plugin("on_register failed: boom"));
    return {};
  }
  Result<void, VelderError> on_unload() override {
    calls_.log.push_back(name_ + ".unload");
    return {};
  }
  Result<PluginHealth, VelderError> health_check() override {
    // The error flag wins over the health value, which is then not returned at all.
    if (health_error) return std::unexpected(VelderError::plugin("health_check failed: x"));
    return health;
  }
  bool fail_register = false;
  bool health_error = false;
  PluginHealth health = PluginHealth::healthy();

 private:
  std::string name_;
  Calls& calls_;
  std::vector<std::string> deps_;
};

// Matching is case-sensitive and the colon is part of the form: "degraded:" gives an empty reason,
// while a bare "degraded" is refused.
TEST(PluginHealth, ParsesTheThreeFormsExactly) {
  struct Case {
    const char* text;
    std::optional<PluginHealth> want;
  };
  const Case cases[] = {
      {"healthy", PluginHealth::healthy()},
      {"degraded:slow disk", PluginHealth::degraded("slow disk")},
      {"degraded:", PluginHealth::degraded("")},
      {"unhealthy:db down", PluginHealth::unhealthy("db down")},
      {"Healthy", std::nullopt},
      {"degraded", std::nullopt},
      {"ok", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = PluginHealth::parse(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    // Both sides must hold a value before they are dereferenced; a mismatch has already been
    // reported by the check above, and the loop goes on to the next case.
    if (got && c.want) EXPECT_EQ(*got, *c.want) << c.text;
  }
  EXPECT_EQ(PluginHealth::parse("ok").error().message(),
            "invalid input: invalid plugin health string: \"ok\", expected 'healthy', 'degraded:reason', or "
            "'unhealthy:reason'");
  EXPECT_EQ(PluginHealth::degraded("slow").to_string(), "degraded:slow");
}

TEST(PluginManager, LoadsInOrderAndRefusesDuplicatesAndMissingDependencies) {
  Calls calls;
  PluginManager m;
  ASSERT_TRUE(m.load(std::make_shared<FakePlugin>("a", calls)));
  ASSERT_TRUE(m.load(std::make_shared<FakePlugin>("b", calls, std::vector<std::string>{"a"})));
  EXPECT_EQ(m.list(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.load(std::make_shared<FakePlugin>("a", calls)).error().message(),
            "plugin error: plugin 'a' is already loaded");
  EXPECT_EQ(m.load(std::make_shared<FakePlugin>("p", calls, std::vector<std::string>{"d"})).error().message(),
            "plugin error: Plugin 'p' requires plugin 'd' which is not loaded");
  // The test keeps its own pointer so that it can set the flag before loading. The manager puts
  // its own prefix around the plugin's complete message, which is why "plugin error:" appears
  // twice in the expected text.
  auto failing = std::make_shared<FakePlugin>("f", calls);
  failing->fail_register = true;
  EXPECT_EQ(m.load(failing).error().message(),
            "plugin error: plugin 'f' failed to register: plugin error: on_register failed: boom");
  EXPECT_FALSE(m.is_loaded("f"));
  EXPECT_FALSE(m.is_loaded("p"));
  // The second "a" and the plugin "p" left no entries, so duplicates and missing dependencies are
  // refused before on_register runs. Only "f" got as far as its hook.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"a.register", "b.register", "f.register"}));
}

TEST(PluginManager, UnloadRefusesWhileADependentIsLoadedAndReloadFallsBack) {
  Calls calls;
  PluginManager m;
  ASSERT_TRUE(m.load(std::make_shared<FakePlugin>("a", calls)));
  ASSERT_TRUE(m.load(std::make_shared<FakePlugin>("b", calls, std::vector<std::string>{"a"})));
  EXPECT_EQ(m.unload("a").error().message(), "plugin error: Cannot unload 'a': plugin 'b' depends on it");
  EXPECT_EQ(m.plugin_count(), 2u);
  // Drops the two register entries so that the next comparison sees only what reload does.
  calls.log.clear();
  // This succeeds although "b" still depends on "a", so the dependent check that refused the plain
  // unload does not block a reload.
  ASSERT_TRUE(m.reload("a"));  // no fast path: unload then register
  EXPECT_EQ(calls.log, (std::vector<std::string>{"a.unload", "a.register"}));
  // The dependent has to go first; after that nothing holds "a" and it can be unloaded.
  ASSERT_TRUE(m.unload("b"));
  ASSERT_TRUE(m.unload("a"));
  EXPECT_EQ(m.unload("a").error().message(), "plugin error: plugin 'a' is not loaded");
  EXPECT_EQ(m.reload("a").error().message(), "plugin error: plugin 'a' is not loaded");
}

// A check that returns an error does not make the report fail. It becomes an unhealthy entry under
// the plugin's name, with the error text as its reason, beside the entries of the other plugins.
TEST(PluginManager, HealthReportTurnsAFailedCheckIntoUnhealthy) {
  Calls calls;
  PluginManager m;
  EXPECT_TRUE(m.health_check_all().empty());
  auto slow = std::make_shared<FakePlugin>("slow", calls);
  slow->health = PluginHealth::degraded("slow");
  auto broken = std::make_shared<FakePlugin>("broken", calls);
  broken->health_error = true;
  ASSERT_TRUE(m.load(slow));
  ASSERT_TRUE(m.load(broken));
  auto report = m.health_check_all();
  EXPECT_EQ(report.at("slow").to_string(), "degraded:slow");
  EXPECT_EQ(report.at("broken").to_string(), "unhealthy:health check failed: plugin error: health_check failed: x");
}

}  // namespace
}  // namespace verided::velder
