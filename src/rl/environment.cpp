/*
 * Runs two grid worlds whose state is a single cell index, row times width plus column, and
 * supplies the random helpers they and the bandit use. Each step validates the action, moves one
 * cell unless a border blocks it, counts the step, and derives reward and end flags from the cell
 * reached. reset returns the position to the start and the step count to zero; step itself does
 * not refuse to go on after an episode has ended. The two grids number their directions
 * differently, so an action index has no shared meaning between them.
 */
#include "rl/environment.hpp"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

namespace verided::rl {

namespace {

constexpr std::uint32_t kThreeZone = 3221225471u;  // 3·2³⁰ − 1

// Shared action check of both grids: the variant must hold a Discrete, and its index must be at
// most 3. It runs before any state changes, so a refused action neither moves the agent nor counts
// as a step.
Result<std::uint64_t, RlError> env_discrete_action(const SpaceValue& action, std::string_view env_name) {
  const auto* d = std::get_if<value::Discrete>(&action.v);
  if (d == nullptr) return unexpected(RlError::environment(fmt::format("{} requires a Discrete action (0-3)", env_name)));
  if (d->index > 3)
    return unexpected(RlError::environment(fmt::format("{} action must be 0-3, got {}", env_name, d->index)));
  return d->index;
}

Space env_discrete_space(std::uint64_t n) { return Space{space::Discrete{n}}; }

}  // namespace

std::optional<std::array<std::uint8_t, 32>> os_random_key() {
  std::array<std::uint8_t, 32> key{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from the filled part until
  // all 32 are there. An interrupted call is retried; any other error gives up the whole key,
  // never a partial one.
  while (filled < key.size()) {
    ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return key;
}

std::uint32_t uniform_of_three(ml::core::ChaChaRng& rng) {
  for (;;) {
    // The high half of 3·v is the result and the low half decides acceptance. v = 1431655766 gives
    // 2³² + 2, so low half 2 is accepted with result 1; v = 1431655765 gives 2³² − 1, whose low
    // half is above the zone, and is redrawn. Each result keeps exactly 2³⁰ draws, where a plain
    // remainder would favour one of them.
    const std::uint64_t w = 3ull * rng.next_u32();
    if (static_cast<std::uint32_t>(w) <= kThreeZone) return static_cast<std::uint32_t>(w >> 32);
  }
}

// ---- FrozenLake

const std::vector<std::string>& FrozenLake::default_map_4x4() {
  static const std::vector<std::string> kMap{"SFFF", "FHFH", "FFFH", "HFFG"};
  return kMap;
}

// Expects the map already validated by create. The step limit is ten per cell, 160 on a 4x4 map.
FrozenLake::FrozenLake(std::uint64_t rows, std::uint64_t width, std::vector<Cell> cells, std::uint64_t start,
                       bool slippery, ml::core::ChaChaRng rng)
    : rows_(rows),
      width_(width),
      cells_(std::move(cells)),
      start_(start),
      position_(start),
      step_limit_(10 * rows * width),
      slippery_(slippery),
      rng_(std::move(rng)),
      observation_space_(env_discrete_space(rows * width)),
      action_space_(env_discrete_space(4)) {}

Result<std::unique_ptr<FrozenLake>, RlError> FrozenLake::create(const std::vector<std::string>& rows, bool slippery) {
  if (rows.empty() || rows.front().empty()) return unexpected(RlError::environment("FrozenLake map must not be empty"));
  // The first row sets the width that all later rows must match; position / width_ and position %
  // width_ depend on the map being rectangular.
  const std::uint64_t width = rows.front().size();
  std::vector<Cell> cells;
  cells.reserve(rows.size() * width);
  std::uint64_t start = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != width)
      return unexpected(RlError::environment(fmt::format("FrozenLake map row {} is not {} cells wide", r, width)));
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const char ch = rows[r][c];
      if (ch != 'S' && ch != 'F' && ch != 'H' && ch != 'G')
        return unexpected(RlError::environment(
            fmt::format("unknown FrozenLake cell character: '{}' at row {}, col {}", ch, r, c)));
      // The last S in reading order becomes the start; a map without one starts at cell 0.
      if (ch == 'S') start = r * width + c;
      // The enumerators have the map characters as their values, so an accepted character converts
      // directly, and render can convert it back.
      cells.push_back(static_cast<Cell>(ch));
    }
  }
  auto key = os_random_key();
  if (!key) return unexpected(RlError::backend("the operating system's random source failed"));
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<FrozenLake>(new FrozenLake(rows.size(), width, std::move(cells), start, slippery,
                                                    ml::core::ChaChaRng(*key, kGridRounds)));
}

Result<std::pair<SpaceValue, InfoMap>, RlError> FrozenLake::reset(std::optional<std::uint64_t> seed) {
  // A seed restarts the generator, making the slips that follow repeatable. Without one the
  // current stream simply continues into the next episode.
  if (seed) rng_ = ml::core::ChaChaRng::from_seed(*seed, kGridRounds);
  position_ = start_;
  steps_ = 0;
  return std::pair{SpaceValue::discrete(start_), InfoMap{}};
}

Result<StepResult, RlError> FrozenLake::step(const SpaceValue& action) {
  auto chosen = env_discrete_action(action, "FrozenLake");
  if (!chosen) return unexpected(std::move(chosen.error()));
  std::uint64_t a = *chosen;
  if (slippery_) {
    // k = 1 keeps the chosen direction, while 0 and 2 turn it to either neighbour in the cycle
    // left, down, right, up. Action 0 (left) thus becomes 3 (up) or 1 (down), never the opposite,
    // right. A map that is not slippery draws nothing.
    const std::uint32_t k = uniform_of_three(rng_);
    if (k == 0) a = (a + 3) % 4;
    if (k == 2) a = (a + 1) % 4;
  }
  std::uint64_t row = position_ / width_;
  std::uint64_t col = position_ % width_;
  // A move over the border leaves the position as it was but still counts as a step. From cell 5
  // on a 4-wide map (row 1, column 1), down leads to row 2, cell 9.
  if (a == 0 && col > 0) --col;
  if (a == 1 && row + 1 < rows_) ++row;
  if (a == 2 && col + 1 < width_) ++col;
  if (a == 3 && row > 0) --row;
  position_ = row * width_ + col;
  ++steps_;
  const Cell cell = cells_[position_];
  StepResult out;
  out.observation = SpaceValue::discrete(position_);
  out.reward = cell == Cell::Goal ? 1.0 : 0.0;
  out.terminated = cell == Cell::Hole || cell == Cell::Goal;
  // Reaching a hole or the goal on the very last permitted step counts as terminated, not
  // truncated.
  out.truncated = !out.terminated && steps_ >= step_limit_;
  return out;
}

std::optional<std::string> FrozenLake::render() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(rows_ * (width_ + 1)));
  for (std::uint64_t i = 0; i < cells_.size(); ++i) {
    out += i == position_ ? 'X' : static_cast<char>(cells_[i]);
    if ((i + 1) % width_ == 0) out += '\n';
  }
  return out;
}

// ---- CliffWalking

namespace {
constexpr std::uint64_t kCliffStart = 36;
constexpr std::uint64_t kCliffGoal = 47;
constexpr std::uint64_t kCliffStepLimit = 500;
// The grid is 4 rows of 12, so the bottom row runs from start 36 through the cliff, 37 to 46, to
// goal 47.
bool cliff_cell(std::uint64_t p) { return p >= 37 && p <= 46; }
}  // namespace

CliffWalking::CliffWalking() : observation_space_(env_discrete_space(48)), action_space_(env_discrete_space(4)) {}

// The seed is ignored because nothing in this world is random.
Result<std::pair<SpaceValue, InfoMap>, RlError> CliffWalking::reset(std::optional<std::uint64_t>) {
  position_ = kCliffStart;
  steps_ = 0;
  return std::pair{SpaceValue::discrete(kCliffStart), InfoMap{}};
}

Result<StepResult, RlError> CliffWalking::step(const SpaceValue& action) {
  auto chosen = env_discrete_action(action, "CliffWalking");
  if (!chosen) return unexpected(std::move(chosen.error()));
  std::uint64_t row = position_ / 12;
  std::uint64_t col = position_ % 12;
  // Directions run up, right, down, left here. The bounds keep row in 0–3 and column in 0–11.
  if (*chosen == 0 && row > 0) --row;
  if (*chosen == 1 && col < 11) ++col;
  if (*chosen == 2 && row < 3) ++row;
  if (*chosen == 3 && col > 0) --col;
  ++steps_;
  const std::uint64_t next = row * 12 + col;
  StepResult out;
  if (cliff_cell(next)) {
    // The agent is never left on a cliff cell: the observation already shows the start. steps_
    // keeps its count until reset, and the return comes before the step limit is looked at.
    position_ = kCliffStart;
    out.observation = SpaceValue::discrete(kCliffStart);
    out.reward = -100.0;
    out.terminated = true;
    return out;
  }
  position_ = next;
  out.observation = SpaceValue::discrete(position_);
  // The step that reaches the goal costs −1 like any other, so the shortest path of 13 moves
  // returns −13.
  out.reward = -1.0;
  out.terminated = position_ == kCliffGoal;
  out.truncated = !out.terminated && steps_ >= kCliffStepLimit;
  return out;
}

std::optional<std::string> CliffWalking::render() const {
  std::string out;
  out.reserve(52);
  for (std::uint64_t p = 0; p < 48; ++p) {
    // Later tests override earlier ones, so the agent's X hides whatever cell it stands on.
    char c = '.';
    if (p == kCliffStart) c = 'S';
    if (p == kCliffGoal) c = 'G';
    if (cliff_cell(p)) c = 'C';
    if (p == position_) c = 'X';
    out += c;
    if (p % 12 == 11) out += '\n';
  }
  return out;
}

}  // namespace verided::rl
