// DirectoryReaderNode on real trees: depth limits, extension and glob filters, entry
// objects, sorting, symbolic links (loops included) and failures.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "file_test_support.hpp"
#include "support/text_expectations.hpp"
#include "nodes/file/file_nodes.hpp"

namespace verided::nodes::file {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

// The tree has six files and two directories. b.RS tests letter case, and the two files named
// x.txt at different depths test the order of equal names.
class DirectoryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.rs", "12345");
    dir_.write("b.RS", "12");
    dir_.write("c.txt", "1");
    dir_.write("sub/x.txt", "123");
    dir_.write("sub/deeper/x.txt", "1234");
    dir_.write("sub/deeper/d.json", "{}");
  }

  // Returns the listed paths relative to the scratch directory, in the order the node gave them; a
  // failed run is reported and gives an empty list. The extra 1 drops the slash: with a root of
  // "/tmp/s" the path "/tmp/s/a.rs" is cut at index 7, leaving "a.rs".
  std::vector<std::string> names(ValueMap config) {
    auto out = run(*make_node(*directory_reader_factory(), std::move(config)), {{"path", dir_.path()}});
    EXPECT_TRUE(out) << error_of(out);
    std::vector<std::string> found;
    if (out)
      for (const Value& entry : out->find("entries")->as_array())
        found.push_back(entry.as_object().find("path")->as_string().str().substr(dir_.path().size() + 1));
    return found;
  }

  testing::ScratchDir dir_;
};

TEST_F(DirectoryReader, DepthLimitsAndNameOrder) {
  using V = std::vector<std::string>;
  const V top{"a.rs", "b.RS", "c.txt", "sub"};
  // A false recursive setting wins over max_depth, so the depth of 5 has no effect and the result
  // equals a depth of 1.
  EXPECT_EQ(names({{"recursive", false}, {"max_depth", 5}}), top);
  EXPECT_EQ(names({{"max_depth", 1}}), top);
  // Sorting goes by the entry's own name and not by its path, so deeper comes before sub, and sub
  // before x.txt. Depth 2 reaches sub/x.txt but not the x.txt inside sub/deeper.
  EXPECT_EQ(names({{"max_depth", 2}}), (V{"a.rs", "b.RS", "c.txt", "sub/deeper", "sub", "sub/x.txt"}));
  // Equal names sit side by side in walk order: a directory's entries follow it.
  const V all = names({});
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(V(all.begin(), all.begin() + 6), (V{"a.rs", "b.RS", "c.txt", "sub/deeper/d.json", "sub/deeper", "sub"}));
  // Both remaining entries are named x.txt, and which one is walked first depends on the order in
  // which the file system lists sub, so they are compared as a set.
  EXPECT_EQ((std::set<std::string>(all.begin() + 6, all.end())), (std::set<std::string>{"sub/x.txt", "sub/deeper/x.txt"}));
  // A bad depth is refused when the node is created, before any path is known.
  auto negative = directory_reader_factory()->create({{"max_depth", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid input 'max_depth': expected a non-negative integer, got -1");
  auto fractional = directory_reader_factory()->create({{"max_depth", 1.5}});
  ASSERT_FALSE(fractional);
  EXPECT_EQ(fractional.error().message(), "invalid input 'max_depth': expected a non-negative integer, got a float (value not shown)");
}

TEST_F(DirectoryReader, ExtensionAndGlobFiltersPassDirectories) {
  using V = std::vector<std::string>;
  // Extensions are compared without regard to case, so b.RS matches too, and directories are
  // listed whatever the filter says.
  EXPECT_EQ(names({{"extensions", Array{"rs"}}}), (V{"a.rs", "b.RS", "sub/deeper", "sub"}));
  // Extensions are held without their dot, so ".rs" matches no file and just the directories
  // remain.
  EXPECT_EQ(names({{"extensions", Array{".rs"}}}), (V{"sub/deeper", "sub"}));
  EXPECT_EQ(names({{"glob_patterns", Array{"*.json"}}}), (V{"sub/deeper/d.json", "sub/deeper", "sub"}));
  EXPECT_EQ(names({{"glob_patterns", Array{"sub/*.txt"}}}), (V{"sub/deeper", "sub"}));
  // A filter list of another kind, or holding a non-text, is refused: dropped, it would list
  // every file.
  for (const ValueMap& config : {ValueMap{{"glob_patterns", "*.json"}}, ValueMap{{"extensions", Array{"rs", 3}}}}) {
    auto made = directory_reader_factory()->create(config);
    ASSERT_FALSE(made) << config.debug();
    EXPECT_TRUE(made.error().message().starts_with("invalid input '")) << made.error().message();
  }

  // A file needs to match only one pattern, and a file matching several is listed once: a.rs fits
  // both, b.RS just the first.
  EXPECT_EQ(names({{"glob_patterns", Array{"[ab]*", "?.rs"}}}),
            (V{"a.rs", "b.RS", "sub/deeper", "sub"}));
  // A pattern that does not compile would widen the listing (to everything, alone): refused.
  for (const Value& patterns :
       {Value(Array{"[ab", "?.rs"}), Value(Array{"[ab"}), Value(Array{"a**"})}) {
    // One pattern that does not compile is enough to refuse the whole list, even beside a good
    // one, and this happens at creation.
    auto refused = directory_reader_factory()->create({{"glob_patterns", patterns}});
    ASSERT_FALSE(refused) << patterns.debug();
    EXPECT_TRUE(
        refused.error().message().starts_with("invalid input 'glob_patterns': expected glob "
                                              "patterns that compile, got invalid glob pattern '"))
        << refused.error().message();
  }
}

TEST_F(DirectoryReader, EntryObjectsCarryTheirMetadata) {
  dir_.write(".hidden", "");
  ASSERT_EQ(::symlink("a.rs", dir_.path("link").c_str()), 0);
  // The pairs are seconds and microseconds for the access and modification times. Both lie 100
  // seconds before the epoch, and such a time is reported as "0" rather than as a negative number.
  struct timeval old[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimes(dir_.path("c.txt").c_str(), old), 0);
  auto out = run(*make_node(*directory_reader_factory(), {{"recursive", false}}), {{"path", dir_.path()}});
  ASSERT_TRUE(out) << error_of(out);
  // The six are the four top-level entries of the fixture plus .hidden and link; nothing below sub
  // is counted.
  EXPECT_EQ(*out->find("count"), Value(6));
  const Array& entries = out->find("entries")->as_array();
  std::map<std::string, ValueMap> by_name;
  for (const Value& entry : entries) by_name[entry.as_object().find("name")->as_string().str()] = entry.as_object();
  EXPECT_EQ(*by_name["a.rs"].find("extension"), Value("rs"));
  EXPECT_EQ(*by_name["a.rs"].find("size_bytes"), Value(5));
  EXPECT_EQ(*by_name["a.rs"].find("is_dir"), Value(false));
  EXPECT_EQ(*by_name["a.rs"].find("path"), Value(dir_.path("a.rs")));
  // A name whose only dot comes first has no extension.
  EXPECT_EQ(*by_name[".hidden"].find("extension"), Value(""));
  EXPECT_EQ(*by_name["c.txt"].find("modified"), Value("0"));
  EXPECT_EQ(*by_name["sub"].find("size_bytes"), Value(0));
  EXPECT_EQ(*by_name["sub"].find("is_dir"), Value(true));
  EXPECT_EQ(*by_name["link"].find("is_dir"), Value(false));
  EXPECT_EQ(*by_name["link"].find("size_bytes"), Value(4));  // the link itself: "a.rs"
  // The six fields are name, path, extension, size_bytes, is_dir and modified.
  EXPECT_EQ(by_name["a.rs"].size(), 6u);
  // 5 + 2 + 1 + 0 (.hidden) + 4 (link) + 0 (sub)
  EXPECT_EQ(*out->find("total_size_bytes"), Value(12));
}

TEST_F(DirectoryReader, SymbolicLinkLoopsAreListedNotFollowed) {
  // Following sub/up would lead back to the scratch directory without end, and loop points at
  // itself, so it has no target to resolve. The fixture's 8 entries plus these two links make 10.
  ASSERT_EQ(::symlink("..", dir_.path("sub/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", dir_.path("loop").c_str()), 0);
  auto listed = names({});
  EXPECT_EQ(listed.size(), 10u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "sub/up"), listed.end());
}

TEST_F(DirectoryReader, ATreeDeeperThanTheOpenFileLimitIsWalked) {
  // With one handle held open per level the walk would run out of descriptors halfway.
  const int depth = 300;
  // Builds "deep" followed by 300 levels named d.
  std::string relative = "deep";
  for (int i = 0; i < depth; ++i) relative += "/d";
  std::filesystem::create_directories(dir_.path(relative));
  auto node = make_node(*directory_reader_factory());
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. A limit of 128
  // leaves room for descriptors already open but is far below the 300 levels.
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The limit is restored right after the run, before an assertion could leave the test early and
  // keep it lowered for the tests that follow.
  auto out = run(*node, {{"path", dir_.path("deep")}});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // A path 300 levels deep could make the message very long, so it is cut to 200 characters.
  ASSERT_TRUE(out) << error_of(out).substr(0, 200);
  // The starting directory is not an entry itself, so the count equals the number of levels below
  // it.
  EXPECT_EQ(*out->find("count"), Value(depth));
}

TEST_F(DirectoryReader, Failures) {
  auto node = make_node(*directory_reader_factory());
  EXPECT_EQ(error_of(run(*node, {})), "missing required input: path");
  EXPECT_STARTS_WITH(error_of(run(*node, {{"path", dir_.path("none")}})), "node execution failed: cannot access directory '" + dir_.path("none") + "': ");
  EXPECT_EQ(error_of(run(*node, {{"path", dir_.path("a.rs")}})), "invalid input 'path': expected directory, got file");
  // Root ignores permission bits, so the unreadable directory would not fail there.
  if (::geteuid() != 0) {
    // One unreadable directory fails the whole listing instead of being skipped. The mode is put
    // back afterwards because an ordinary user cannot empty a directory of mode 0 either.
    ASSERT_EQ(::chmod(dir_.path("sub/deeper").c_str(), 0), 0);
    EXPECT_STARTS_WITH(error_of(run(*node, {{"path", dir_.path()}})), "node execution failed: error scanning directory: ");
    ::chmod(dir_.path("sub/deeper").c_str(), 0755);
  }
  const std::string empty = dir_.path("empty");
  std::filesystem::create_directories(empty);
  auto out = run(*node, {{"path", empty}});
  ASSERT_TRUE(out);
  // The whole output is compared, so an empty directory still gives all three values and nothing
  // more.
  EXPECT_EQ(*out, (ValueMap{{"entries", Array{}}, {"count", 0}, {"total_size_bytes", 0}}));
}

}  // namespace
}  // namespace verided::nodes::file
