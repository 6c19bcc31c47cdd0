/*
 * Checks the plain-text formatting helpers: a progress bar, a shortened response, a framed agent
 * card, a summary by sentences and an error prefix. The helpers are static and independent of one
 * another. Their edge cases lie in rounding, in counting bytes or characters, and in where a text
 * may be cut.
 */
#include "pellix/agents/dx/ux_helper.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::pellix::agents::dx {
namespace {

// The marker takes a cell of its own, so equals, marker and blanks must add up to 20.
std::string bar(std::size_t equals, bool marker, std::size_t blanks) {
  return "[" + std::string(equals, '=') + (marker ? ">" : "") + std::string(blanks, ' ') + "]";
}

TEST(UXHelperProgress, DrawsTwentyCellsAndTheTruncatedPercentage) {
  struct Case {
    std::uint32_t current, total;
    std::string text;
  };
  // The cells are truncated like the percentage, and the last filled one is the marker: 1/3 of 20
  // is 6.67, so five equals signs and ">". A full bar has no marker. Past the total the bar and
  // percentage stop at 100 while the counts stay as given, and a total of zero draws an empty bar.
  const Case cases[] = {
      {0, 0, "[                    ] 0% (0/0)"},
      {7, 0, "[                    ] 0% (0/0)"},
      {0, 10, bar(0, false, 20) + " 0% (0/10)"},
      {4, 100, bar(0, false, 20) + " 4% (4/100)"},
      {5, 100, bar(0, true, 19) + " 5% (5/100)"},
      {29, 100, bar(4, true, 15) + " 28% (29/100)"},  // 29/100*100 is just below 29
      {57, 100, bar(10, true, 9) + " 56% (57/100)"},
      {50, 100, bar(9, true, 10) + " 50% (50/100)"},
      {99, 100, bar(18, true, 1) + " 99% (99/100)"},
      {100, 100, bar(20, false, 0) + " 100% (100/100)"},
      {150, 100, bar(20, false, 0) + " 100% (150/100)"},
      {1, 3, bar(5, true, 14) + " 33% (1/3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(UXHelper::format_progress(c.current, c.total), c.text) << c.current << "/" << c.total;
}

TEST(UXHelperResponse, CutsBeforeTheLastBlankInRange) {
  const std::string sixty = "abcd efghij klmnopqrstuvwxyz" + std::string(32, 'x');
  struct Case {
    std::string response;
    std::size_t max_length;
    std::string text;
  };
  // The limit counts bytes and leaves out the dots, so a limit of 20 can give 23. The split
  // literals are needed because the hex escape would otherwise take in the following "cd" as
  // digits.
  const Case cases[] = {
      {"", 0, "..."},
      {"anything", 0, "..."},
      {"", 5, ""},
      {"exactly", 7, "exactly"},
      {sixty, 20, "abcd efghij..."},  // blanks at 4 and 11: the cut is at 11
      {std::string(60, 'y'), 20, std::string(20, 'y') + "..."},
      {" " + std::string(59, 'z'), 20, " " + std::string(19, 'z') + "..."},  // only blank at 0: hard cut
      {"two words", 4, "two..."},
      // A hard cut inside a two-byte character moves back to that character's start.
      {"ab\xc3\xa9" "cd", 3, "ab..."},
      {"ab\xc3\xa9" "cd", 4, "ab\xc3\xa9..."},
  };
  for (const Case& c : cases) EXPECT_EQ(UXHelper::format_response(c.response, c.max_length), c.text) << c.response;
}

TEST(UXHelperCard, PadsByCharactersToAFortyTwoWideFrame) {
  const std::string border = "+" + std::string(40, '-') + "+";
  // Inside the frame are 40 characters: " Agent: " is 8, the name 6 and the padding 26. The name
  // has 8 bytes, so padding by bytes would come out two short.
  EXPECT_EQ(UXHelper::format_agent_card("r\xc3\xa9sum\xc3\xa9", "Writes short summaries", "gpt-4o"),
            border + "\n| Agent: r\xc3\xa9sum\xc3\xa9" + std::string(26, ' ') + "|\n| Model: gpt-4o" +
                std::string(26, ' ') + "|\n| Writes short summaries" + std::string(17, ' ') + "|\n" + border);
  const std::string long_name(40, 'n');
  const std::string card = UXHelper::format_agent_card(long_name, "", "m");
  // An overlong name is neither cut nor wrapped; its row just grows past the frame.
  EXPECT_NE(card.find("\n| Agent: " + long_name + "|\n"), std::string::npos);
  // An empty description still keeps its row.
  EXPECT_NE(card.find("\n| " + std::string(39, ' ') + "|\n"), std::string::npos);
  EXPECT_NE(card.back(), '\n');
}

TEST(UXHelperSummary, KeepsTheFirstSentences) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string summary;
  };
  // A sentence ends at a mark followed by a space, a newline or the end of the text, so the dot in
  // 3.14 does not count.
  const Case cases[] = {
      {"One. Two. Three.", 2, "One. Two."},
      {"One. Two. Three.", 0, ""},
      {"", 3, ""},
      {"Is it? Yes! Done.", 1, "Is it?"},
      {"  Pi is 3.14 today. Next.", 1, "Pi is 3.14 today."},
      {"Wait...what. End.", 1, "Wait...what."},
      {"Line.\nNext. Last", 2, "Line.\nNext."},
      {"Tab.\tCR.\r\nEnd.", 1, "Tab.\tCR.\r\nEnd."},  // neither a tab nor a carriage return ends one
      {"Fewer. Than asked.  ", 5, "Fewer. Than asked."},
  };
  for (const Case& c : cases) EXPECT_EQ(UXHelper::summarize_long_text(c.text, c.max), c.summary) << c.text;
}

TEST(UXHelperError, PrefixesTheMessage) { EXPECT_EQ(UXHelper::format_error("boom"), "Error: boom"); }

}  // namespace
}  // namespace verided::pellix::agents::dx
