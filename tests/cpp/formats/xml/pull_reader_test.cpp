// The pull reader's attribute values and refusals where libxml2 alone reads otherwise.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "formats/xml/pull_reader.hpp"

namespace verided::formats::xml {
namespace {

// The attributes of the document's first start tag.
std::vector<std::pair<std::string, std::string>> first_attributes(std::string_view doc) {
  PullReader reader(doc);
  for (;;) {
    auto event = reader.next();
    EXPECT_TRUE(event.has_value()) << (event ? "" : event.error());
    if (!event || *event == PullEvent::End) return {};
    if (*event != PullEvent::StartElement) continue;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : reader.attributes()) out.emplace_back(a.qualified_name, a.value);
    return out;
  }
}

TEST(PullReaderTest, NamespaceDeclarationsReadLikeAttributes) {
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(first_attributes("<a xmlns='u&amp;v' xmlns:p='&#38;&amp;#38;' p:x='&amp;&#38;'/>"),
            (Attrs{{"xmlns", "u&v"}, {"xmlns:p", "&&#38;"}, {"p:x", "&&"}}));
  EXPECT_EQ(first_attributes("<a xmlns:p='&lt;&gt;&quot;&apos;'/>"), (Attrs{{"xmlns:p", "<>\"'"}}));
}

TEST(PullReaderTest, RefusesWhatIsNotUtf8) {
  for (const std::string doc : {"<a>\xc0\xb7</a>", "<a b='\xe0\x80\xbc'/>", "<a>\xed\xa0\x80</a>", "<a>\xff</a>"}) {
    PullReader reader(doc);
    auto event = reader.next();
    ASSERT_FALSE(event.has_value()) << doc;
    EXPECT_EQ(event.error().rfind("document is not UTF-8: ", 0), 0u) << event.error();
  }
}

}  // namespace
}  // namespace verided::formats::xml
