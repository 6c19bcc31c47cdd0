#include "rl/bandit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "rl/lifecycle_native.hpp"

namespace verided::rl {
namespace {

namespace fs = std::filesystem;

// Arm i pays payouts[i] every pull; an episode ends (terminated) after `episode_length` steps.
class PayoutEnv final : public Environment {
 public:
  PayoutEnv(std::vector<double> payouts, std::uint64_t episode_length = 1, Space actions = {})
      : payouts_(std::move(payouts)), episode_length_(episode_length) {
    action_space_ = actions;
    if (std::holds_alternative<space::Discrete>(actions.v) && std::get<space::Discrete>(actions.v).n == 0)
      action_space_.v = space::Discrete{payouts_.size()};
    observation_space_.v = space::Discrete{1};
  }
  Result<std::pair<SpaceValue, InfoMap>, RlError> reset(std::optional<std::uint64_t> seed) override {
    resets.push_back(seed);
    steps_ = 0;
    return std::pair{SpaceValue::discrete(0), InfoMap{}};
  }
  Result<StepResult, RlError> step(const SpaceValue& action) override {
    const auto arm = std::get<value::Discrete>(action.v).index;
    if (fail_on_step) return unexpected(RlError::environment("step refused"));
    pulls.push_back(arm);
    StepResult r;
    r.observation = SpaceValue::discrete(0);
    r.reward = payouts_[arm];
    r.terminated = ++steps_ >= episode_length_;
    return r;
  }
  const Space& observation_space() const override { return observation_space_; }
  const Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override { return std::nullopt; }

  std::vector<std::optional<std::uint64_t>> resets;
  std::vector<std::uint64_t> pulls;
  bool fail_on_step = false;

 private:
  std::vector<double> payouts_;
  std::uint64_t episode_length_;
  std::uint64_t steps_ = 0;
  Space observation_space_;
  Space action_space_;
};

struct TempRoot {
  fs::path path = fs::temp_directory_path() / ("verided-bandit-" + std::to_string(std::random_device{}()));
  ~TempRoot() { fs::remove_all(path); }
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EpsilonGreedyBanditTest, ChecksMeansAndGreedyTies) {
  struct Bad {
    std::uint64_t arms;
    double epsilon;
    const char* message;
  };
  for (const auto& [arms, epsilon, message] : {
           Bad{0, 0.1, "EpsilonGreedyBandit requires at least 1 arm"},
           // Storage for these would not fit any memory (or every byte of it).
           Bad{(1ull << 24) + 1, 0.1, "EpsilonGreedyBandit supports at most 16777216 arms, got 16777217"},
           Bad{UINT64_MAX, 0.1, "EpsilonGreedyBandit supports at most 16777216 arms, got 18446744073709551615"},
           Bad{2, 1.5, "epsilon must be in [0, 1], got 1.5"},
           Bad{2, -0.25, "epsilon must be in [0, 1], got -0.25"},
           Bad{2, 1e-7, nullptr},
           Bad{2, std::nan(""), "epsilon must be in [0, 1], got NaN"},
           Bad{2, INFINITY, "epsilon must be in [0, 1], got inf"},
       }) {
    auto b = EpsilonGreedyBandit::with_seed(arms, epsilon, 1);
    if (message == nullptr) {
      EXPECT_TRUE(b);
      continue;
    }
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().to_string(), std::string("algorithm error: ") + message);
  }

  auto b = *EpsilonGreedyBandit::with_seed(3, 0.0, 1);
  EXPECT_EQ(b.greedy_arm(), 2u);  // all equal: the last arm
  ASSERT_TRUE(b.update(0, 1.0));
  ASSERT_TRUE(b.update(0, 2.0));
  ASSERT_TRUE(b.update(0, 6.0));
  EXPECT_DOUBLE_EQ(b.values()[0], 3.0);
  EXPECT_EQ(b.counts()[0], 3u);
  EXPECT_EQ(b.greedy_arm(), 0u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(b.select_arm(), 0u);  // epsilon 0 never explores
  auto refused = b.update(3, 1.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "arm index 3 out of range for 3-armed bandit");
}

TEST(EpsilonGreedyBanditTest, ExplorationIsSeededAndCoversEveryArm) {
  auto a = *EpsilonGreedyBandit::with_seed(5, 1.0, 9);
  auto b = *EpsilonGreedyBandit::with_seed(5, 1.0, 9);
  auto other = *EpsilonGreedyBandit::with_seed(5, 1.0, 10);
  std::vector<std::uint64_t> first, second, third;
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    first.push_back(a.select_arm());
    second.push_back(b.select_arm());
    third.push_back(other.select_arm());
    seen.insert(first.back());
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, third);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(*std::max_element(first.begin(), first.end()) < 5);
}

TEST(NativeRlLifecycleTest, TrainPersistsAFingerprintedPolicyAndEvaluatesGreedily) {
  TempRoot root;
  PayoutEnv env({0.0, 0.5, 1.0}, 4);
  NativeRlLifecycle life("tenant-a");
  TrainingConfig config{300, 42, {}};
  config.hyperparameters.insert("epsilon", core::json::Json(std::int64_t{1}));  // an int counts as a number
  auto ref = life.train(env, root.path, config);
  ASSERT_TRUE(ref) << ref.error().to_string();
  EXPECT_EQ(env.resets, (std::vector<std::optional<std::uint64_t>>{42}));  // one reset, pulls never restart
  EXPECT_EQ(env.pulls.size(), 300u);
  EXPECT_TRUE(ref->verify());
  EXPECT_EQ(ref->tenant_id, "tenant-a");
  EXPECT_EQ(ref->path.parent_path(), root.path / "native-bandit");
  EXPECT_EQ(ref->path.filename().string().size(), 16u + 5u);
  EXPECT_FALSE(fs::exists(root.path / "native-bandit" / "placeholder.json"));
  auto state = read_policy_state(file_text(ref->path));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->epsilon, 1.0);
  EXPECT_EQ(state->seed, 42u);
  EXPECT_EQ(state->counts[0] + state->counts[1] + state->counts[2], 300u);

  // Equal seeds give equal runs.
  PayoutEnv again({0.0, 0.5, 1.0}, 4);
  NativeRlLifecycle twin;
  ASSERT_TRUE(twin.train(again, root.path, config));
  EXPECT_EQ(again.pulls, env.pulls);

  PayoutEnv eval_env({0.0, 0.5, 1.0}, 4);
  auto result = life.evaluate(eval_env, 3);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->n_episodes, 3u);
  EXPECT_EQ(result->n_terminated, 3u);
  EXPECT_DOUBLE_EQ(result->episode_reward_mean, 4.0);
  EXPECT_DOUBLE_EQ(result->episode_reward_std, 0.0);
  EXPECT_DOUBLE_EQ(result->episode_length_mean, 4.0);
  EXPECT_EQ(eval_env.resets, (std::vector<std::optional<std::uint64_t>>{0, 1, 2}));
  EXPECT_EQ(eval_env.pulls, std::vector<std::uint64_t>(12, 2));

  // An episode that never ends stops at the step limit.
  PayoutEnv endless({0.0, 0.5, 1.0}, UINT64_MAX);
  EXPECT_DOUBLE_EQ(life.evaluate(endless, 1)->episode_length_mean, 1000.0);
}

TEST(NativeRlLifecycleTest, SaveAndLoadRoundTripTheArms) {
  TempRoot root;
  PayoutEnv env({0.25, 1.0});
  NativeRlLifecycle life;
  TrainingConfig config{50, 7, {}};
  config.hyperparameters.insert("epsilon", core::json::Json("0.9"));  // a string keeps the setting
  ASSERT_TRUE(life.train(env, root.path, config));
  auto saved = life.save(root.path / "deep" / "dir" / "p.json");
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->metadata.find("epsilon")->as_float(), 0.1);

  NativeRlLifecycle loaded;
  ASSERT_TRUE(loaded.load(*saved));
  EXPECT_EQ(loaded.bandit()->values(), life.bandit()->values());
  EXPECT_EQ(loaded.bandit()->counts(), life.bandit()->counts());
  EXPECT_EQ(loaded.seed(), 7u);
  EXPECT_EQ(loaded.epsilon(), 0.1);

  // Lists longer than n_arms with zero counts are ignored, a zero-count arm keeps 0.0, and
  // an arm past n_arms with updates is refused.
  const fs::path hand = root.path / "hand.json";
  std::ofstream(hand) << R"({"algorithm":"epsilon-greedy-bandit","n_arms":2,"values":[5.0,-0.0,9.0],"counts":[0,2,0],"epsilon":0.5})";
  NativeRlLifecycle from_hand;
  ASSERT_TRUE(from_hand.load(build_policy_artifact_ref(std::nullopt, hand, {})));
  EXPECT_EQ(from_hand.bandit()->values(), (std::vector<double>{0.0, 0.0}));
  EXPECT_FALSE(std::signbit(from_hand.bandit()->values()[1]));  // as two updates leave it
  EXPECT_EQ(from_hand.bandit()->counts(), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(from_hand.epsilon(), 0.5);
  EXPECT_FALSE(from_hand.seed());
}

TEST(NativeRlLifecycleTest, FailuresLeaveTheLifecycleUnchanged) {
  TempRoot root;
  NativeRlLifecycle life;
  PayoutEnv env({1.0, 2.0});
  EXPECT_EQ(life.save(root.path / "p.json").error().message, "save() called before train()/load() — no policy in memory");
  EXPECT_EQ(life.evaluate(env, 0).error().message, "n_episodes must be > 0");
  EXPECT_EQ(life.evaluate(env, 1).error().message, "evaluate() called before train()/load() — no policy in memory");
  EXPECT_EQ(life.train(env, root.path, {0, 1, {}}).error().message, "TrainingConfig.total_timesteps must be > 0");
  PayoutEnv boxed({1.0}, 1, Space{space::MultiBinary{2}});
  EXPECT_EQ(life.train(boxed, root.path, {5, 1, {}}).error().message,
            "NativeRlLifecycle requires a Discrete action space");
  PayoutEnv empty({}, 1, Space{space::Discrete{0}});
  EXPECT_EQ(life.train(empty, root.path, {5, 1, {}}).error().message, "Discrete action space has zero arms");
  TrainingConfig wild{5, 1, {}};
  wild.hyperparameters.insert("epsilon", core::json::Json(2.0));
  EXPECT_EQ(life.train(env, root.path, wild).error().message, "epsilon must be in [0, 1], got 2");
  env.fail_on_step = true;
  auto env_failure = life.train(env, root.path, {5, 1, {}});
  EXPECT_EQ(env_failure.error().kind, RlErrorKind::Environment);
  EXPECT_FALSE(life.bandit());
  EXPECT_FALSE(fs::exists(root.path / "native-bandit"));

  env.fail_on_step = false;
  auto ref = *life.train(env, root.path, {20, 3, {}});
  const auto before = life.bandit()->values();

  auto tampered = ref;
  tampered.tenant_id = "someone";
  EXPECT_TRUE(life.load(tampered).error().message.starts_with("PolicyArtifactRef SHA mismatch: stored="));
  auto other_algorithm = ref;
  other_algorithm.algorithm = "ppo";
  other_algorithm.sha = policy_fingerprint(other_algorithm);
  EXPECT_EQ(life.load(other_algorithm).error().message,
            "PolicyArtifactRef.algorithm mismatch: expected epsilon-greedy-bandit, got ppo");

  const fs::path odd = root.path / "odd.json";
  std::ofstream(odd) << R"({"algorithm":"ppo","n_arms":1,"values":[],"counts":[],"epsilon":0.1})";
  EXPECT_EQ(life.load(build_policy_artifact_ref(std::nullopt, odd, {})).error().message,
            "artifact body algorithm mismatch: expected epsilon-greedy-bandit, got ppo");
  std::ofstream(odd) << R"({"algorithm":"epsilon-greedy-bandit"})";
  EXPECT_EQ(life.load(build_policy_artifact_ref(std::nullopt, odd, {})).error().message,
            "failed to parse artifact " + odd.string() + ": missing field `n_arms` at line 1 column 37");
  std::ofstream(odd) << R"({"algorithm":"epsilon-greedy-bandit","n_arms":0,"values":[],"counts":[],"epsilon":0.1})";
  EXPECT_EQ(life.load(build_policy_artifact_ref(std::nullopt, odd, {})).error().message,
            "EpsilonGreedyBandit requires at least 1 arm");
  // A file's arm count is refused before any storage for it is taken.
  std::ofstream(odd) << R"({"algorithm":"epsilon-greedy-bandit","n_arms":4611686018427387904,"values":[],"counts":[],"epsilon":0.1})";
  EXPECT_EQ(life.load(build_policy_artifact_ref(std::nullopt, odd, {})).error().message,
            "EpsilonGreedyBandit supports at most 16777216 arms, got 4611686018427387904");
  std::ofstream(odd) << R"({"algorithm":"epsilon-greedy-bandit","n_arms":1,"values":[1,2],"counts":[1,1],"epsilon":0.1})";
  EXPECT_EQ(life.load(build_policy_artifact_ref(std::nullopt, odd, {})).error().message,
            "arm index 1 out of range for 1-armed bandit");
  fs::remove(ref.path);
  EXPECT_TRUE(life.load(ref).error().message.starts_with("failed to read artifact " + ref.path.string() + ": "));

  EXPECT_EQ(life.bandit()->values(), before);
  EXPECT_EQ(life.seed(), 3u);
}

}  // namespace
}  // namespace verided::rl
