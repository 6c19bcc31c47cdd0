// The page-range grammar of the PDF reader ("1-3,7", "2, 4-5"), a pure function.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::file::pdf {

// The selected pages, ascending and without duplicates, or InvalidInput named "pages".
Result<std::vector<std::uint64_t>, workflow::NodeError> parse_page_range(std::string_view text,
                                                                         std::uint64_t page_count);

}  // namespace verided::nodes::file::pdf
