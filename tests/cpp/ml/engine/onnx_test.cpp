/*
 * Checks that a model is exported as a JSON document, and only to places below an allowed root
 * directory. The fixture gives each test a fresh temporary directory with one root inside it, so
 * that the space beside the root can be searched for files that escaped. Tests call the exporter,
 * then look at the returned metadata, the bytes on disk, the logged event or a listing of the
 * whole tree.
 */
#include "ml/engine/onnx.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cmath>
#include <fstream>

#include "support/event_capture.hpp"

namespace verided::ml::engine::onnx {
namespace {

namespace fs = std::filesystem;

class OnnxExportTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
  // canonical removes links from the temporary path itself, which lets the tests compare it with
  // the logged path as plain text.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "verided-onnx-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    root_ = base_ / "exp";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // An empty root list is filled with the fixture's root, so this helper cannot express an empty
  // allowlist; RefusalsCreateNothing calls the exporter directly for that.
  Result<OnnxMetadata, MlError> export_to(const fs::path& target, std::vector<std::string> roots = {}) const {
    if (roots.empty()) roots.push_back(root_.string());
    return export_to_onnx(metadata_model("m", 4, 17), 17, target.string(), roots);
  }
  // Every path below the temporary directory, to show that a refusal created nothing.
  std::vector<fs::path> tree() const {
    // Directory iteration has no fixed order, so the list is sorted to make two listings
    // comparable.
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(base_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path base_, root_;
};

TEST_F(OnnxExportTest, WritesTheMetadataOnlyDocument) {
  testing::DiagCapture capture;
  auto meta = export_to(root_ / "a" / "b" / "m.onnx");
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(*meta, (OnnxMetadata{"m", 1, "verided-ml", 17}));
  const std::string doc = read(root_ / "a" / "b" / "m.onnx");
  // The comparison is byte for byte: two-space indent, fixed key order and no newline after the
  // last brace. The 4 in the input shape is the feature count that export_to passes.
  EXPECT_EQ(doc,
            "{\n"
            "  \"graph\": {\n"
            "    \"nodes\": [],\n"
            "    \"inputs\": [\n"
            "      {\n"
            "        \"name\": \"X\",\n"
            "        \"elem_type\": \"DOUBLE\",\n"
            "        \"shape\": [\n"
            "          -1,\n"
            "          4\n"
            "        ]\n"
            "      }\n"
            "    ],\n"
            "    \"outputs\": [\n"
            "      {\n"
            "        \"name\": \"output\",\n"
            "        \"elem_type\": \"DOUBLE\",\n"
            "        \"shape\": [\n"
            "          -1,\n"
            "          1\n"
            "        ]\n"
            "      }\n"
            "    ],\n"
            "    \"initializers\": {}\n"
            "  },\n"
            "  \"metadata\": {\n"
            "    \"model_name\": \"m\",\n"
            "    \"model_version\": 1,\n"
            "    \"producer\": \"verided-ml\",\n"
            "    \"opset_version\": 17\n"
            "  }\n"
            "}");
  const auto events = capture.with_message("onnx_bridge.export_to_onnx");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "verided_ml::engine::onnx");
  EXPECT_EQ(*events[0].field("path"), (root_ / "a" / "b" / "m.onnx").string());
  EXPECT_EQ(*events[0].field("bytes"), std::to_string(doc.size()));
  // An existing file is replaced; capitals in the extension are accepted and kept.
  std::ofstream(root_ / "M.ONNX") << "old";
  ASSERT_TRUE(export_to(root_ / "M.ONNX"));
  EXPECT_EQ(read(root_ / "M.ONNX"), doc);
}

TEST_F(OnnxExportTest, RefusalsCreateNothing) {
  // exp2 begins with the same letters as the root exp. A check that compared the path text by
  // prefix, ignoring component borders, would let it through.
  fs::create_directories(base_ / "exp2");
  const std::string long_name(256, 'a');
  // An empty roots list stands for the fixture's root, and the none marker for a truly empty
  // allowlist.
  const struct {
    fs::path target;
    std::vector<std::string> roots;
    std::int64_t opset;
    const char* text;
  } cases[] = {
      {root_ / "n/m.onnx", {}, 0, "onnx export: opset_version must be > 0, got 0"},
      {root_ / "n/m.onnx", {}, -3, "onnx export: opset_version must be > 0, got -3"},
      {root_ / "n/m.onnx", {"<none>"}, 17,
       "onnx export: allowed_roots must contain at least one path (fail-closed; passing an empty allowlist would permit "
       "export anywhere on disk)"},
      {root_ / "n/m.onnx", {(base_ / "gone").string()}, 17,
       "onnx export: none of the allowed_roots could be canonicalized (do they exist?)"},
      {root_ / ".." / "elsewhere" / "m.onnx", {}, 17,
       "onnx export: output_path resolves outside the allowlist (path traversal blocked)"},
      {base_ / "exp2" / "m.onnx", {}, 17,
       "onnx export: output_path resolves outside the allowlist (path traversal blocked)"},
      {root_ / "n" / long_name / "m.onnx", {}, 17, "onnx export: path component exceeds 255 bytes"},
      {root_ / "n" / "m.json", {}, 17, "onnx export: output_path must end in .zmdx or .onnx"},
      {root_ / "n" / "m", {}, 17, "onnx export: output_path must end in .zmdx or .onnx"},
      {root_ / "n" / "..", {}, 17, "onnx export: missing filename"},
  };
  const auto before = tree();
  for (const auto& c : cases) {
    std::vector<std::string> roots = c.roots;
    // The default is filled in first because front() needs a non-empty vector; only then can the
    // marker become an empty list.
    if (roots.empty()) roots.push_back(root_.string());
    if (roots.front() == "<none>") roots.clear();
    auto r = export_to_onnx(metadata_model("m", 4, c.opset), c.opset, c.target.string(), roots);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message(), std::string("invalid input: ") + c.text) << c.target;
    // Several targets lie below a directory n that does not exist, so creating parents before the
    // checks have passed would show up here.
    EXPECT_EQ(tree(), before) << c.target;
  }
}

TEST_F(OnnxExportTest, LinksLeadingOutAreRefused) {
  fs::create_directories(base_ / "outside");
  // As text, a path through door stays below the root; following the link reveals that it ends
  // outside. Since new does not exist, the check has to resolve the part of the path that does.
  fs::create_directory_symlink(base_ / "outside", root_ / "door");
  EXPECT_EQ(export_to(root_ / "door" / "new" / "m.onnx").error().message(),
            "invalid input: onnx export: output_path resolves outside the allowlist (path traversal blocked)");
  // This link dangles, as t.onnx was never created in outside. An existence test that follows
  // links would take the name as free.
  fs::create_symlink(base_ / "outside" / "t.onnx", root_ / "t.onnx");
  EXPECT_FALSE(export_to(root_ / "t.onnx").has_value());
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  // A relative target resolves against the current directory, which must lie under a root.
  const fs::path cwd = fs::current_path();
  // The current directory belongs to the whole process. The export is checked with EXPECT, not
  // ASSERT, so a failure still reaches the line that restores it.
  fs::current_path(root_);
  EXPECT_TRUE(export_to_onnx(metadata_model("m", 1, 1), 1, "rel.zmdx", {root_.string()}).has_value());
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root_ / "rel.zmdx"));
}

TEST_F(OnnxExportTest, AFinalLinkInsideTheRootIsReplacedNotWrittenThrough) {
  {
    std::ofstream(root_ / "kept.onnx") << "old";
  }
  fs::create_symlink(root_ / "kept.onnx", root_ / "link.onnx");
  ASSERT_TRUE(export_to(root_ / "link.onnx").has_value());
  EXPECT_EQ(read(root_ / "kept.onnx"), "old");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root_ / "link.onnx")));
  EXPECT_NE(read(root_ / "link.onnx").find("\"model_name\": \"m\""), std::string::npos);
  // Only the two files are left: the document went through a temporary file and a rename.
  EXPECT_EQ(tree(), (std::vector<fs::path>{base_ / "exp", root_ / "kept.onnx", root_ / "link.onnx"}));
}

TEST_F(OnnxExportTest, GraphLimitsAndRegisteredVersions) {
  OnnxModel big = metadata_model("m", 1, 17);
  // With a limit of 65536, this is the smallest count that is refused.
  big.graph.nodes.resize(kMaxNodes + 1);
  EXPECT_EQ(export_to_onnx(big, 17, (root_ / "m.onnx").string(), {root_.string()}).error().message(),
            "invalid input: onnx export: graph has 65537 nodes (limit 65536)");
  OnnxModel one = metadata_model("m", 1, 17);
  // JSON has no NaN, so the attribute is expected as null inside its Float wrapper.
  one.graph.nodes.push_back({"Gemm", {"X"}, {"output"}, {{"alpha", {std::nan("")}}}});
  ASSERT_TRUE(export_to_onnx(one, 17, (root_ / "g.onnx").string(), {root_.string()}));
  EXPECT_NE(read(root_ / "g.onnx").find("\"alpha\": {\n            \"Float\": null\n          }"), std::string::npos)
      << read(root_ / "g.onnx");

  InMemoryRegistryStorage registry;
  core::ModelArtifact artifact;
  artifact.algorithm_name = "algo";
  // The feature count becomes the second entry of the input shape, found below as a 7 on a line of
  // its own.
  artifact.metadata.n_features = 7;
  ASSERT_TRUE(registry.register_model("reg", artifact));
  // No version is given, and the one registered is found. The model name in the result comes from
  // algorithm_name, not from the registry name reg.
  auto meta = export_registered(registry, "reg", std::nullopt, 17, (root_ / "r.zmdx").string(), {root_.string()});
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->model_name, "algo");
  EXPECT_NE(read(root_ / "r.zmdx").find("          7\n"), std::string::npos);
  EXPECT_FALSE(export_registered(registry, "reg", 9, 17, (root_ / "r.zmdx").string(), {root_.string()}));
}

}  // namespace
}  // namespace verided::ml::engine::onnx
