// A look at a legacy workbook before libfreexl opens it: the compound document checked
// whole, its "Workbook" stream checked for sheets that claim more cells than a read may
// hold (freexl allocates every claimed cell when it opens the file) and for strings that
// run past their records (freexl copies them by their declared length), and the Boolean
// and error cells, which freexl reports as integers. Pure functions of the file's bytes.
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

// Little-endian fields; 0 for one that does not lie wholly within `d`.
inline std::uint16_t le16(std::string_view d, std::size_t at) {
  if (at + 2 > d.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) |
                                    (static_cast<std::uint8_t>(d[at + 1]) << 8));
}

inline std::uint32_t le32(std::string_view d, std::size_t at) {
  if (at + 4 > d.size()) return 0;
  return static_cast<std::uint32_t>(le16(d, at)) |
         (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}

// The streams named "Workbook", then those named "Book" (letter case aside), of a compound
// document whose header, allocation tables, directory tree and every stream's sector chain
// agree with one another; a document where they do not is refused, as is one without such
// a stream.
Result<std::vector<std::string>, std::string> compound_workbook_streams(std::string_view file,
                                                                       const ReadLimits& limits);

// Walks the stream's records; refuses sheets claiming more than `limits.max_cells` cells,
// and a shared string table, cell text, number format or sheet name whose characters run
// past the end of its record.
Result<XlsRecordScan, std::string> scan_xls_records(std::string_view stream,
                                                    const ReadLimits& limits);

}  // namespace verided::formats::sheets
