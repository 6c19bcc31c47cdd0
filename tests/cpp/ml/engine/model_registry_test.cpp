/*
 * Pins the rules of the model registry: how stage names parse, which stage moves are allowed, how
 * versions are numbered, and which error each failed lookup gives. Most tests use the default
 * storage through ModelRegistry; two pass in their own storage to produce an inconsistent listing
 * and a poisoned lock. Error texts are compared in full, so their wording is part of what is
 * tested. The last test registers from several threads at once to check that numbering holds under
 * contention.
 */
#include "ml/engine/model_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace verided::ml::engine {
namespace {

// The name passed in tells artifacts apart: a later comparison with artifact("B") shows which
// registration came back. The other fields are the same in all of them.
core::ModelArtifact artifact(std::string algorithm) {
  core::ModelArtifact a;
  a.algorithm_name = std::move(algorithm);
  a.version = 77;  // carried, never read by the registry
  a.metadata.n_samples = 10;
  a.metadata.n_features = 3;
  a.model_bytes = {1, 2, 3};
  return a;
}

std::string text(const MlError& e) { return e.message(); }

TEST(ModelStageTest, ParsingNamesAndTransitions) {
  // Case is ignored and dev and prod are accepted as short forms, but the text must match as a
  // whole: a leading space, the word "stage" and the empty string are refused.
  const struct {
    const char* text;
    std::optional<ModelStage> stage;
  } parses[] = {
      {"dev", ModelStage::Development}, {"Development", ModelStage::Development},
      {"STAGING", ModelStage::Staging}, {"Prod", ModelStage::Production},
      {"production", ModelStage::Production}, {"ArChIvEd", ModelStage::Archived},
      {" prod", std::nullopt}, {"stage", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& p : parses) {
    auto r = stage_from_str(p.text);
    if (p.stage) {
      ASSERT_TRUE(r.has_value()) << p.text;
      EXPECT_EQ(*r, *p.stage) << p.text;
    } else {
      ASSERT_FALSE(r.has_value()) << p.text;
      EXPECT_EQ(text(r.error()),
                "invalid input: unknown model stage: expected development|staging|production|archived");
    }
  }

  // Staging lies between Development and Production in both directions, so neither jumps straight
  // to the other. Staying in the same stage is refused too, and Archived has no way out, hence its
  // empty list. The error lists the targets allowed from the current stage.
  const struct {
    ModelStage from, to;
    const char* error;  // nullptr: allowed
  } moves[] = {
      {ModelStage::Development, ModelStage::Staging, nullptr},
      {ModelStage::Development, ModelStage::Archived, nullptr},
      {ModelStage::Staging, ModelStage::Development, nullptr},
      {ModelStage::Staging, ModelStage::Production, nullptr},
      {ModelStage::Production, ModelStage::Staging, nullptr},
      {ModelStage::Development, ModelStage::Development,
       "invalid stage transition: Development -> Development (valid: [\"Staging\", \"Archived\"])"},
      {ModelStage::Development, ModelStage::Production,
       "invalid stage transition: Development -> Production (valid: [\"Staging\", \"Archived\"])"},
      {ModelStage::Production, ModelStage::Development,
       "invalid stage transition: Production -> Development (valid: [\"Staging\", \"Archived\"])"},
      {ModelStage::Staging, ModelStage::Staging,
       "invalid stage transition: Staging -> Staging (valid: [\"Production\", \"Development\", "
       "\"Archived\"])"},
      {ModelStage::Archived, ModelStage::Staging,
       "invalid stage transition: Archived -> Staging (valid: [])"},
  };
  for (const auto& m : moves) {
    auto r = check_transition(m.from, m.to);
    if (!m.error) {
      EXPECT_TRUE(r.has_value()) << stage_name(m.from) << "->" << stage_name(m.to);
    } else {
      ASSERT_FALSE(r.has_value());
      // The table leaves out the prefix that MlError puts before its message, so it is added here.
      EXPECT_EQ(text(r.error()), std::string("invalid input: ") + m.error);
    }
  }
}

TEST(ModelRegistryTest, NumberingLatestAndDeletion) {
  ModelRegistry reg;
  // Each model has its own counter starting at 1. Only the empty name is refused: three spaces are
  // a valid name, with numbering of their own.
  EXPECT_EQ(*reg.register_model("m", artifact("A")), 1u);
  EXPECT_EQ(*reg.register_model("m", artifact("B")), 2u);
  EXPECT_EQ(*reg.register_model("   ", artifact("C")), 1u);
  EXPECT_EQ(text(reg.register_model("", artifact("X")).error()),
            "invalid input: model name must not be empty");

  auto latest = reg.get("m");
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->version, 2u);
  EXPECT_EQ(latest->artifact, artifact("B"));
  EXPECT_EQ(latest->stage, ModelStage::Development);
  EXPECT_TRUE(latest->tags.empty());

  // Numbers are never reused, and "latest" stays the highest number ever given.
  ASSERT_TRUE(reg.delete_version("m", 2).has_value());
  // With version 2 deleted, asking for the latest is an error and does not fall back to version 1.
  EXPECT_EQ(text(reg.get("m").error()), "invalid input: model 'm' version 2 not found");
  EXPECT_EQ(*reg.register_model("m", artifact("D")), 3u);
  EXPECT_EQ(*reg.list_versions("m"), (std::vector<std::uint32_t>{1, 3}));
  ASSERT_TRUE(reg.delete_version("m", 1).has_value());
  ASSERT_TRUE(reg.delete_version("m", 3).has_value());
  // A model whose versions are all deleted is still known: listing and comparing succeed with
  // empty results, where an unknown name gives an error. It does drop out of list_models.
  EXPECT_TRUE(reg.list_versions("m")->empty());
  EXPECT_TRUE(reg.compare_versions("m")->empty());
  EXPECT_EQ(reg.list_models(), (std::vector<std::pair<std::string, std::uint32_t>>{{"   ", 1}}));
  // The counter outlives the versions, so the next number is 4. The listing below then pairs "m"
  // with 4, the latest number and not the count, which is 1.
  EXPECT_EQ(*reg.register_model("m", artifact("E")), 4u);
  EXPECT_EQ(reg.list_models(),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"   ", 1}, {"m", 4}}));
}

TEST(ModelRegistryTest, UnknownModelsAndVersions) {
  ModelRegistry reg;
  ASSERT_TRUE(reg.register_model("m", artifact("A")).has_value());
  // The two messages show which lookup failed: an unknown model is reported as such whatever
  // version is asked for, and the version message appears only once the model is found.
  const std::string no_model = "invalid input: model 'x' not found in registry";
  const std::string no_version = "invalid input: model 'm' version 9 not found";
  EXPECT_EQ(text(reg.get("x").error()), no_model);
  EXPECT_EQ(text(reg.get("m", 9).error()), no_version);
  EXPECT_EQ(text(reg.delete_version("x", 1).error()), no_model);
  EXPECT_EQ(text(reg.delete_version("m", 9).error()), no_version);
  EXPECT_EQ(text(reg.list_versions("x").error()), no_model);
  EXPECT_EQ(text(reg.set_stage("x", 1, ModelStage::Staging).error()), no_model);
  EXPECT_EQ(text(reg.set_stage("m", 9, ModelStage::Staging).error()), no_version);
  EXPECT_EQ(text(reg.get_by_stage("x", ModelStage::Staging).error()), no_model);
  EXPECT_EQ(text(reg.add_tag("m", 9, "t").error()), no_version);
  EXPECT_EQ(text(reg.remove_tag("x", 1, "t").error()), no_model);
  EXPECT_EQ(text(reg.compare_versions("x").error()), no_model);
  // The version exists here, so the empty tag is the only thing left to refuse.
  EXPECT_EQ(text(reg.add_tag("m", 1, "").error()), "invalid input: tag must not be empty");
}

TEST(ModelRegistryTest, StagesTagsAndCopies) {
  ModelRegistry reg;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reg.register_model("m", artifact("A")).has_value());
  // A known model with no version in the stage gives success holding an empty optional; an unknown
  // model would be an error.
  EXPECT_FALSE(reg.get_by_stage("m", ModelStage::Production)->has_value());
  // Both versions have to pass through Staging, because Development cannot move directly to
  // Production.
  for (std::uint32_t v : {1u, 2u}) {
    ASSERT_TRUE(reg.set_stage("m", v, ModelStage::Staging).has_value());
    ASSERT_TRUE(reg.set_stage("m", v, ModelStage::Production).has_value());
  }
  // Promoting a second version leaves the first in Production.
  EXPECT_EQ(reg.get("m", 1)->stage, ModelStage::Production);
  // When several versions share a stage the highest number is returned: 2 here, although 1 is in
  // Production as well.
  EXPECT_EQ((*reg.get_by_stage("m", ModelStage::Production))->version, 2u);
  EXPECT_EQ((*reg.get_by_stage("m", ModelStage::Development))->version, 3u);
  auto refused = reg.set_stage("m", 1, ModelStage::Development);
  EXPECT_EQ(text(refused.error()),
            "invalid input: invalid stage transition: Production -> Development (valid: "
            "[\"Staging\", \"Archived\"])");
  // A refused move must leave the stored stage as it was.
  EXPECT_EQ(reg.get("m", 1)->stage, ModelStage::Production);

  // Tags form a set, so adding "b" twice keeps one. Removing is lenient: an absent tag and even
  // the empty string, which add_tag refuses, both succeed and change nothing.
  ASSERT_TRUE(reg.add_tag("m", 3, "b").has_value());
  ASSERT_TRUE(reg.add_tag("m", 3, "a").has_value());
  ASSERT_TRUE(reg.add_tag("m", 3, "b").has_value());
  ASSERT_TRUE(reg.remove_tag("m", 3, "absent").has_value());
  ASSERT_TRUE(reg.remove_tag("m", 3, "").has_value());
  EXPECT_EQ(reg.get("m", 3)->tags, (std::set<std::string>{"a", "b"}));
  ASSERT_TRUE(reg.remove_tag("m", 3, "a").has_value());
  // get hands out a copy, so changing its tags or bytes must not reach the stored version. Changes
  // to the registry go through its own methods.
  auto copy = *reg.get("m", 3);
  copy.tags.insert("z");
  copy.artifact.model_bytes.clear();
  EXPECT_EQ(reg.get("m", 3)->tags, (std::set<std::string>{"b"}));
  EXPECT_EQ(reg.get("m", 3)->artifact, artifact("A"));

  auto all = reg.compare_versions("m");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  // Versions come back in ascending order, so index 0 holds version 1.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*all)[i].version, i + 1);
}

// A storage whose listing names a version it cannot load: comparing fails as a whole.
class GapStorage : public InMemoryRegistryStorage {
 public:
  // Claims a version 4 and omits 3, while loading still goes through the inherited in-memory
  // storage.
  Result<std::vector<std::uint32_t>, MlError> list_versions(const std::string&) override {
    return std::vector<std::uint32_t>{1, 2, 4};
  }
};

TEST(ModelRegistryTest, CompareFailsOnFirstUnloadableVersion) {
  ModelRegistry reg(std::make_unique<GapStorage>());
  // Versions 1, 2 and 3 really exist, so 1 and 2 load and 4 is the first to fail. The two already
  // loaded are not returned as a partial result.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reg.register_model("m", artifact("A")).has_value());
  EXPECT_EQ(text(reg.compare_versions("m").error()), "invalid input: model 'm' version 4 not found");
}

TEST(ModelRegistryTest, PoisonedLockRefusesAllButListing) {
  auto storage = std::make_unique<InMemoryRegistryStorage>();
  // The registry takes ownership of the storage, so this plain pointer is kept to reach it
  // afterwards. It stays valid for as long as reg lives.
  InMemoryRegistryStorage* raw = storage.get();
  ModelRegistry reg(std::move(storage));
  ASSERT_TRUE(reg.register_model("m", artifact("A")).has_value());
  // An exception thrown out of the callback poisons the storage lock for good, and the calls below
  // are then refused instead of working on a map that may be half changed.
  EXPECT_THROW(raw->with_map_for_test([](auto&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const std::string poisoned =
      "invalid input: registry lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(text(reg.register_model("m", artifact("A")).error()), poisoned);
  EXPECT_EQ(text(reg.get("m").error()), poisoned);
  EXPECT_EQ(text(reg.set_stage("m", 1, ModelStage::Staging).error()), poisoned);
  EXPECT_EQ(text(reg.add_tag("m", 1, "t").error()), poisoned);
  EXPECT_EQ(text(reg.list_versions("m").error()), poisoned);
  // list_models returns a plain vector with no room for an error, so it still answers with the
  // data it finds.
  EXPECT_EQ(reg.list_models(), (std::vector<std::pair<std::string, std::uint32_t>>{{"m", 1}}));
}

TEST(ModelRegistryTest, ConcurrentRegistrationsGetDistinctNumbers) {
  ModelRegistry reg;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one appends to its own inner vector and needs no lock
  // in the test.
  std::vector<std::vector<std::uint32_t>> got(4);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) got[t].push_back(*reg.register_model("m", artifact("A")));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // Four threads of 50 registrations make 200 numbers, and a number given twice would shrink the
  // set.
  EXPECT_EQ(all.size(), 200u);
  // With numbering from 1, 200 distinct values and a highest of 200 mean exactly 1 to 200, so no
  // number was skipped either.
  EXPECT_EQ(*all.rbegin(), 200u);
}

}  // namespace
}  // namespace verided::ml::engine
