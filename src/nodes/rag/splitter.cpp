// TextSplitterNode: splits a text into chunks by fixed-size windows, sentences or
// paragraphs.
#include "nodes/rag/splitter.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"

namespace verided::nodes::rag {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide: in "é" (C3 A9) the
// second byte matches and the first does not.
bool splitter_is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// White space trimmed from both ends. The end is trimmed walking backwards, one character
// at a time, so a piece costs only its trimmed ends: a lead byte never belongs to an
// earlier ill-formed sequence, so the character ending the text is the one a forward walk
// would find.
std::string_view splitter_trim(std::string_view text) {
  text = core::utf8::trim_white_space_start(text);
  while (!text.empty()) {
    // Steps back over at most three continuation bytes, since a UTF-8 character has at most four
    // bytes. For an ideographic space (E3 80 80) it stops on E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && splitter_is_continuation(text[start])) --start;
    const core::utf8::Sequence seq = core::utf8::next(text, start);
    // The decoded character must be valid, reach exactly to the end of the text and be white
    // space. Anything else, such as a stray continuation byte, ends the trimming and is kept.
    if (!seq.valid || start + seq.length != text.size() || !core::utf8::is_white_space(seq.scalar)) break;
    text.remove_suffix(seq.length);
  }
  return text;
}

}  // namespace

// Works on character indices and turns them into byte offsets through `starts`, so a cut falls
// between characters. For "abcdefghij" with size 4 and overlap 1 the windows start at 0, 3 and 6
// and give "abcd", "defg" and "ghij".
std::vector<std::string> split_fixed_size(std::string_view text, std::uint64_t chunk_size, std::uint64_t overlap) {
  // Byte offset of every character start, plus the end.
  std::vector<std::size_t> starts;
  // A character takes at least one byte, so this reserves enough for all starts and the end.
  starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); i += core::utf8::next(text, i).length) starts.push_back(i);
  // Counted before the end offset is appended, so `n` is the number of characters and `starts[n]`
  // is the text's size.
  const std::size_t n = starts.size();
  starts.push_back(text.size());

  std::vector<std::string> chunks;
  // Needs overlap < chunk_size: equal values would give a step of 0 and a loop without end, and a
  // larger overlap would wrap around.
  const std::uint64_t step = chunk_size - overlap;
  for (std::size_t start = 0;;) {
    // Comparing with what remains avoids computing `start + chunk_size`, which could overflow for
    // a huge size. When this is false, `start` plus the step is still below `n`, so the
    // subtraction cannot wrap. Stopping at the window that reaches the end also avoids a closing
    // chunk made only of overlap, such as "j" in the example above.
    const bool last = chunk_size >= n - start;
    const std::size_t end = last ? n : start + static_cast<std::size_t>(chunk_size);
    // Trimming comes after the cut, so it shortens the chunk but does not shift the next window.
    const std::string_view window = splitter_trim(text.substr(starts[start], starts[end] - starts[start]));
    if (!window.empty()) chunks.emplace_back(window);
    if (last) break;
    start += static_cast<std::size_t>(step);
  }
  return chunks;
}

// Fills chunks greedily in order. With a limit of 9, the pieces "One.", "Two." and "Three." give
// "One. Two." (4 + 1 + 4 = 9) and then "Three.".
std::vector<std::string> merge_pieces(const std::vector<std::string_view>& pieces, std::uint64_t chunk_size) {
  std::vector<std::string> chunks;
  std::string current;
  for (const std::string_view piece : pieces) {
    // An empty `current` means no chunk has been started. The first piece is taken without a size
    // test, which is how an over-long piece comes to stand alone.
    if (current.empty()) {
      current.assign(piece);
    } else if (current.size() + 1 + piece.size() <= chunk_size) {
      current += ' ';
      current += piece;
    } else {
      // `current` is moved from here and given a new value at once, so its old content is not
      // relied on.
      chunks.push_back(std::move(current));
      current.assign(piece);
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

namespace {

// The pieces are views into the caller's text, which must outlive them.
void splitter_add_piece(std::vector<std::string_view>& pieces, std::string_view part) {
  const std::string_view trimmed = splitter_trim(part);
  if (!trimmed.empty()) pieces.push_back(trimmed);
}

}  // namespace

std::vector<std::string_view> sentence_pieces(std::string_view text) {
  // The terminators are ASCII, so a byte search never lands inside a character.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t end = text.find_first_of(".!?"); end != std::string_view::npos;
       end = text.find_first_of(".!?", start)) {
    // The terminator stays with its sentence. Each one ends a piece, whatever follows it, so "v1.2
    // ok" gives "v1." and "2 ok".
    splitter_add_piece(pieces, text.substr(start, end + 1 - start));
    start = end + 1;
  }
  // Keeps closing text that has no terminator. If the text ends with one, `start` equals its size,
  // the rest is empty and nothing is added.
  splitter_add_piece(pieces, text.substr(start));
  return pieces;
}

std::vector<std::string_view> paragraph_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // A third line feed in a row stays at the front of the next part and is trimmed away there. Four
  // in a row leave an empty part, which is dropped.
  for (std::size_t end = text.find("\n\n"); end != std::string_view::npos; end = text.find("\n\n", start)) {
    splitter_add_piece(pieces, text.substr(start, end - start));
    start = end + 2;
  }
  splitter_add_piece(pieces, text.substr(start));
  return pieces;
}

// `overlap` matters only for fixed-size windows; the other two strategies ignore it.
std::vector<std::string> split_text(std::string_view text, SplitStrategy strategy, std::uint64_t chunk_size,
                                    std::uint64_t overlap) {
  if (text.empty()) return {};
  switch (strategy) {
    case SplitStrategy::Sentence:
      return merge_pieces(sentence_pieces(text), chunk_size);
    case SplitStrategy::Paragraph:
      return merge_pieces(paragraph_pieces(text), chunk_size);
    case SplitStrategy::FixedSize:
      break;
  }
  return split_fixed_size(text, chunk_size, overlap);
}

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using settings::SettingKind;
using settings::SettingRead;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTextSplitter = "TextSplitterNode";

// In the order of the strategy's words.
constexpr SplitStrategy kStrategyOfWord[] = {SplitStrategy::FixedSize, SplitStrategy::Sentence,
                                             SplitStrategy::Paragraph};

const workflow::NodeSettings& splitter_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "text", .kind = SettingKind::Text, .description = "Text to split into chunks", .required = true},
      {.key = "chunk_size",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Longest chunk: characters for fixed-size windows, bytes for sentences and paragraphs",
       .default_value = Value(500)},
      {.key = "overlap",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Characters a fixed-size window shares with the one before it; less than chunk_size",
       .default_value = Value(50)},
      {.key = "strategy",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "How the text is cut: fixed-size windows, sentences or paragraphs",
       .default_value = Value("fixed_size"),
       .words = {"fixed_size", "sentence", "paragraph"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> splitter_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"chunks", workflow::ParamType::array_of(K::String), false, std::nullopt, "The resulting text chunks"},
       {"count", K::Integer, false, std::nullopt, "Number of chunks produced"}},
      d);
}

// A size that cuts nothing, or an overlap that would never advance a window, is refused
// when the node is made.
Result<void, NodeError> check_sizes(const settings::Values& made) {
  // Zero is tested first, so the overlap message is about a usable size. The overlap test applies
  // to all strategies: a sentence splitter with `chunk_size` 40 and the default overlap of 50 is
  // refused too.
  const std::uint64_t chunk_size = made.count("chunk_size");
  const std::uint64_t overlap = made.count("overlap");
  if (chunk_size == 0) return std::unexpected(NodeError::execution_failed("chunk_size must be greater than 0"));
  if (overlap >= chunk_size)
    return std::unexpected(
        NodeError::execution_failed(fmt::format("overlap ({}) must be less than chunk_size ({})", overlap, chunk_size)));
  return {};
}

async::Task<workflow::NodeResult> split_input(const settings::Values& made, settings::Values now, ValueMap) {
  core::Array chunks;
  // The chosen word indexes `kStrategyOfWord`, so that array and the setting's `words` must be
  // changed together.
  for (std::string& chunk : split_text(now.text("text").view(), kStrategyOfWord[made.word("strategy")],
                                       made.count("chunk_size"), made.count("overlap")))
    chunks.push_back(Value::from_string(std::move(chunk)));
  // Read before the return, because the braces are evaluated left to right and `chunks` is moved
  // out first.
  const auto count = static_cast<std::int64_t>(chunks.size());
  co_return ValueMap{{"chunks", Value(std::move(chunks))}, {"count", Value(count)}};
}

}  // namespace

void register_text_splitter_node(workflow::NodeRegistry& registry) {
  // Registers directly instead of through `register_declared_rag_node`, which has no parameter for
  // the size check.
  builtin::register_declared_function_node(registry, catalogue::row(kTextSplitter, kCategory), splitter_settings(),
                                           splitter_outputs, &split_input, &check_sizes);
}

}  // namespace verided::nodes::rag
