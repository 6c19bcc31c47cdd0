// The text splitter's three strategies as plain functions (TextSplitterNode runs them; the
// benchmark calls them directly). Lengths are UTF-8 bytes except in `split_fixed_size`,
// which counts characters; no chunk ever ends inside a character. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verided::nodes::rag {

enum class SplitStrategy { FixedSize, Sentence, Paragraph };

// Windows of `chunk_size` characters advancing by `chunk_size - overlap` (overlap <
// chunk_size, chunk_size > 0), each trimmed of white space, empty ones dropped.
std::vector<std::string> split_fixed_size(std::string_view text, std::uint64_t chunk_size, std::uint64_t overlap);

// Pieces joined by single spaces while a chunk stays within `chunk_size` bytes; a longer
// piece stands alone, never cut.
std::vector<std::string> merge_pieces(const std::vector<std::string_view>& pieces, std::uint64_t chunk_size);

// Trimmed sentences, each ending at its '.', '!' or '?', empty ones dropped.
std::vector<std::string_view> sentence_pieces(std::string_view text);
// Trimmed parts between occurrences of two line feeds, empty ones dropped.
std::vector<std::string_view> paragraph_pieces(std::string_view text);

std::vector<std::string> split_text(std::string_view text, SplitStrategy strategy, std::uint64_t chunk_size,
                                    std::uint64_t overlap);

}  // namespace verided::nodes::rag
