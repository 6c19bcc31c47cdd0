#include "align_serving/adapter_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "align_serving/adapter_checksum.hpp"
#include "core/digest.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::align_serving {
namespace {

namespace fs = std::filesystem;
using async::testing::run_task;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class AdapterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("verided-adapter-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST(AdapterIdTest, ParsesEveryFormAndHashesStably) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* form : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto id = AdapterId::parse(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->to_string(), canonical);
    EXPECT_EQ(id->stable_hash(), AdapterId::parse(canonical)->stable_hash());
  }
  EXPECT_FALSE(AdapterId::parse("not-a-uuid"));
  EXPECT_FALSE(AdapterId::parse(""));
  EXPECT_NE(AdapterId::new_random(), AdapterId::new_random());
  EXPECT_EQ(AdapterId::new_random().uuid().version(), 4);
}

TEST(TrainingMethodTest, CodesInDisplayNamesOut) {
  EXPECT_EQ(training_method_display(parse_training_method("lora").value()), "LoRA");
  EXPECT_EQ(training_method_display(parse_training_method("full_fine_tune").value()), "Full Fine-Tune");
  EXPECT_EQ(training_method_display(parse_training_method("adalora").value()), "AdaLoRA");
  EXPECT_EQ(parse_training_method("LoRA").error(), "unknown training method: LoRA");
  EXPECT_EQ(parse_training_method(" lora").error(), "unknown training method:  lora");
}

TEST_F(AdapterFileTest, FingerprintStreamsTheWholeFile) {
  EXPECT_EQ(file_sha256_hex(write("empty", "")).value(), kEmptySha);
  std::string big(65536 * 3 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  fs::path p = write("big", big);
  EXPECT_EQ(run_task(compute_file_checksum(p)).value(), core::sha256_hex(big));
  auto missing = run_task(compute_file_checksum(dir_ / "absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(missing.error().to_string(), "io error: No such file or directory");
}

TEST_F(AdapterFileTest, ValidationIsExact) {
  fs::path p = write("a.bin", "adapter bytes");
  std::string digest = core::sha256_hex("adapter bytes");
  EXPECT_TRUE(run_task(validate_checksum(p, digest)));
  EXPECT_TRUE(run_task(validate_checksum(dir_ / "absent", "")));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto mismatch = run_task(validate_checksum(p, upper));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "adapter load failed: checksum mismatch for " + p.string() +
                                              ": expected " + upper + ", got " + digest);
}

TEST_F(AdapterFileTest, RegistryRegistersTestsAndRemoves) {
  verided::testing::DiagCapture diag;
  DefaultAdapterManager manager;
  DefaultAdapterManager shared = manager;
  auto metadata = AdapterMetadata::named("finance-lora");
  AdapterId a = run_task(manager.register_from_metadata(metadata)).value();
  AdapterId b = manager.register_from_metadata_unchecked(metadata);
  EXPECT_NE(a, b);
  EXPECT_EQ(shared.len(), 2u);
  EXPECT_TRUE(shared.contains(a));
  EXPECT_EQ(diag.with_message("registering adapter").size(), 2u);

  auto removed = manager.remove(a);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->info.id, a);
  EXPECT_EQ(removed->info.name, "finance-lora");
  EXPECT_EQ(removed->info.scale, 1.0f);
  EXPECT_EQ(manager.remove(a).error().to_string(), "adapter not loaded: " + a.to_string());
  EXPECT_EQ(diag.with_message("removed adapter").size(), 1u);
  EXPECT_FALSE(manager.contains(a));

  auto empty_file = AdapterMetadata::named("e");
  empty_file.path = write("empty", "");
  empty_file.checksum = kEmptySha;
  EXPECT_TRUE(run_task(manager.register_from_metadata(empty_file)));

  auto wrong = empty_file;
  wrong.checksum = core::sha256_hex("x");
  auto refused = run_task(manager.register_from_metadata(wrong));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("adapter load failed: checksum mismatch for "));
  EXPECT_EQ(manager.len(), 2u);
}

TEST_F(AdapterFileTest, ExpectedChecksumOnAnUnreadableFileIsRefused) {
  DefaultAdapterManager manager;
  auto metadata = AdapterMetadata::named("ghost");
  metadata.path = dir_ / "absent.bin";
  metadata.checksum = kEmptySha;
  auto refused = run_task(manager.register_from_metadata(metadata));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EngineErrorKind::AdapterLoadFailed);
  EXPECT_TRUE(manager.is_empty());
  // Without an expected checksum nothing is read, so the missing file does not matter.
  metadata.checksum.clear();
  EXPECT_TRUE(run_task(manager.register_from_metadata(metadata)));
}

TEST(AdapterRegistryTest, ConcurrentWritersKeepEveryEntry) {
  DefaultAdapterManager manager;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([manager] {
      for (int i = 0; i < 200; ++i) {
        AdapterId id = manager.register_from_metadata_unchecked(AdapterMetadata::named("x"));
        if (i % 2 == 0) ASSERT_TRUE(manager.remove(id));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager.len(), 400u);
}

}  // namespace
}  // namespace verided::align_serving

namespace verided::align_serving {
namespace {

TEST(AdapterIdTest, FaultsNameTheFirstProblem) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[]{
      {"not-a-uuid", "invalid character: found `n` at 1"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character: found `x` at 37"},
  };
  for (const auto& c : cases) EXPECT_EQ(AdapterId::parse(c.text).error(), c.reason) << c.text;
}

}  // namespace
}  // namespace verided::align_serving
