// A look at a legacy workbook's records before libfreexl opens it: the compound document's
// "Workbook" stream, checked for sheets that claim more cells than a read may hold (freexl
// allocates every claimed cell when it opens the file), and the Boolean and error cells,
// which freexl reports as integers. Pure functions of the file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

struct XlsTypedCell {
  std::size_t sheet;  // position among the workbook's sheet entries
  std::uint32_t row;
  std::uint32_t column;
  Cell cell;  // a Bool or an ErrorCell
};

struct XlsRecordScan {
  std::size_t sheet_entries = 0;                     // every sheet entry, whatever its kind
  std::size_t worksheet_entries = 0;                 // the entries of worksheets alone
  std::vector<XlsTypedCell> typed_cells_all;         // sheet counted among all entries
  std::vector<XlsTypedCell> typed_cells_worksheets;  // sheet counted among worksheets
};

// The stream named "Workbook" (or "Book") of a compound document.
Result<std::string, std::string> compound_stream(std::string_view file, const ReadLimits& limits);

// Walks the stream's records; refuses sheets claiming more than `limits.max_cells` cells.
Result<XlsRecordScan, std::string> scan_xls_records(std::string_view stream,
                                                    const ReadLimits& limits);

}  // namespace verided::formats::sheets
