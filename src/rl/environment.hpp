// Environment: the contract every reinforcement-learning environment keeps (reset, step,
// spaces, picture), and the grid worlds FrozenLake and CliffWalking. EnvCell: one
// environment behind the mutex that every run on it holds, shared by reference.
//
// Thread safety: an environment is used by one caller at a time, the holder of its cell's
// mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "ml/core/rng.hpp"
#include "rl/rl_error.hpp"
#include "rl/space.hpp"

namespace verided::rl {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual Result<std::pair<SpaceValue, InfoMap>, RlError> reset(std::optional<std::uint64_t> seed) = 0;
  virtual Result<StepResult, RlError> step(const SpaceValue& action) = 0;
  virtual const Space& observation_space() const = 0;
  virtual const Space& action_space() const = 0;
  virtual std::optional<std::string> render() const = 0;
};

// 32 bytes from the operating system's random source; nullopt when it fails.
std::optional<std::array<std::uint8_t, 32>> os_random_key();
// Uniform in {0, 1, 2}: 3·v widened, rejecting a low half above 3·2³⁰ − 1.
std::uint32_t uniform_of_three(ml::core::ChaChaRng& rng);

inline constexpr unsigned kGridRounds = 8;

class FrozenLake final : public Environment {
 public:
  // Fails on a cell other than S, F, H, G, and on an empty or ragged map; the generator is
  // keyed from the operating system's random source (Backend when it fails).
  static Result<std::unique_ptr<FrozenLake>, RlError> create(const std::vector<std::string>& rows, bool slippery);
  static const std::vector<std::string>& default_map_4x4();

  Result<std::pair<SpaceValue, InfoMap>, RlError> reset(std::optional<std::uint64_t> seed) override;
  Result<StepResult, RlError> step(const SpaceValue& action) override;
  const Space& observation_space() const override { return observation_space_; }
  const Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override;

  std::uint64_t position() const { return position_; }

 private:
  enum class Cell : char { Start = 'S', Frozen = 'F', Hole = 'H', Goal = 'G' };
  FrozenLake(std::uint64_t rows, std::uint64_t width, std::vector<Cell> cells, std::uint64_t start, bool slippery,
             ml::core::ChaChaRng rng);

  std::uint64_t rows_;
  std::uint64_t width_;
  std::vector<Cell> cells_;
  std::uint64_t start_;
  std::uint64_t position_;
  std::uint64_t steps_ = 0;
  std::uint64_t step_limit_;
  bool slippery_;
  ml::core::ChaChaRng rng_;
  Space observation_space_;
  Space action_space_;
};

class CliffWalking final : public Environment {
 public:
  CliffWalking();
  Result<std::pair<SpaceValue, InfoMap>, RlError> reset(std::optional<std::uint64_t> seed) override;
  Result<StepResult, RlError> step(const SpaceValue& action) override;
  const Space& observation_space() const override { return observation_space_; }
  const Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override;

 private:
  std::uint64_t position_ = 36;
  std::uint64_t steps_ = 0;
  Space observation_space_;
  Space action_space_;
};

// One environment and the mutex its users hold for a whole operation or run. The owner
// is recorded so that a callback re-entering its own environment is refused instead of
// locking the mutex a second time.
struct EnvCell {
  explicit EnvCell(std::unique_ptr<Environment> e) : env(std::move(e)) {}
  std::mutex mu;
  std::atomic<std::thread::id> owner{};
  bool poisoned = false;
  std::unique_ptr<Environment> env;
};

}  // namespace verided::rl
