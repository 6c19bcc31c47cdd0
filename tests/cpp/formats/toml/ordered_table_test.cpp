#include "formats/toml/ordered_table.hpp"

#include <gtest/gtest.h>

#include "formats/toml/toml_text.hpp"

namespace {

using verided::formats::toml::OrderedTomlTable;

TEST(OrderedTomlTable, KeysInPutOrderAndTheReaderAgrees) {
  OrderedTomlTable sub;
  sub.put("zeta", std::int64_t{1});
  sub.put("alpha", std::string("a \"quoted\"\nline"));
  OrderedTomlTable root;
  root.put("name", std::string("agent"));
  root.put("capabilities", OrderedTomlTable::StringList{{"search", "math"}});
  root.put_table("limits", std::move(sub));
  const std::string text = root.render();
  EXPECT_EQ(text,
            "name = \"agent\"\ncapabilities = [\"search\", \"math\"]\n\n[limits]\nzeta = 1\n"
            "alpha = \"a \\\"quoted\\\"\\nline\"\n");
  auto read = verided::formats::toml::read_toml(text);
  ASSERT_TRUE(read) << read.error().description;
}

}  // namespace
