// The BIFF record walk behind the legacy workbook reader.
#include "formats/sheets/internal/spreadsheet_xls_records.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace verided::formats::sheets {

namespace {

// The shared string table: one SST record and the CONTINUE records after it, walked as
// one run of bytes. A string's characters may break at a record boundary, where the next
// record starts with a byte saying whether the rest are one or two bytes each.
class SharedStrings {
 public:
  explicit SharedStrings(const std::vector<std::string_view>& records) : records_(records) {}

  // Whether every string the table counts lies within its records; freexl copies a string
  // by the length it declares, past the end of the record when the string does not fit.
  bool strings_fit() {
    if (records_.empty() || records_[0].size() < 8) return false;
    const std::uint32_t unique = le32(records_[0], 4);
    offset_ = 8;
    for (std::uint32_t i = 0; i < unique; ++i) {
      if (at_end()) return true;  // fewer strings than counted: the reader stops there
      if (!string_fits()) return false;
    }
    return true;
  }

 private:
  bool at_end() {
    while (offset_ == records_[index_].size() && index_ + 1 < records_.size()) {
      ++index_;
      offset_ = 0;
    }
    return offset_ == records_[index_].size();
  }

  // Moves past `n` bytes, across record boundaries; false when the table ends first.
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (at_end()) return false;
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, records_[index_].size() - offset_));
      offset_ += step;
      n -= step;
    }
    return true;
  }

  std::optional<std::uint32_t> read(std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      if (at_end()) return std::nullopt;
      value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(records_[index_][offset_++]))
               << (8 * i);
    }
    return value;
  }

  bool characters_fit(std::uint32_t count, bool wide) {
    while (count > 0) {
      if (offset_ == records_[index_].size()) {
        if (index_ + 1 == records_.size()) return false;
        ++index_;
        offset_ = 0;
        auto flags = read(1);
        if (!flags) return false;
        wide = (*flags & 0x01) != 0;
      }
      const std::size_t width = wide ? 2 : 1;
      const std::size_t room = (records_[index_].size() - offset_) / width;
      if (room == 0) return false;  // a character cut in two
      const std::size_t take = std::min<std::size_t>(count, room);
      offset_ += take * width;
      count -= static_cast<std::uint32_t>(take);
    }
    return true;
  }

  bool string_fits() {
    auto count = read(2);
    auto flags = read(1);
    if (!count || !flags) return false;
    std::uint32_t runs = 0;
    std::uint32_t extension = 0;
    if ((*flags & 0x08) != 0) {
      auto r = read(2);
      if (!r) return false;
      runs = *r;
    }
    if ((*flags & 0x04) != 0) {
      auto e = read(4);
      if (!e) return false;
      extension = *e;
    }
    return characters_fit(*count, (*flags & 0x01) != 0) && skip(std::uint64_t{4} * runs) &&
           skip(extension);
  }

  const std::vector<std::string_view>& records_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// The BIFF versions, as a substream's BOF record declares them; their records lay out
// their strings differently.
enum class Biff : std::uint8_t { v2, v3, v4, v5, v8, unknown };

Biff biff_of_bof(std::uint16_t type, std::string_view p) {
  switch (type) {
    case 0x0009: return Biff::v2;
    case 0x0209: return Biff::v3;
    case 0x0409: return Biff::v4;
    default: break;
  }
  const std::uint16_t version = le16(p, 0);
  return version == 0x0600 ? Biff::v8 : version == 0x0500 ? Biff::v5 : Biff::unknown;
}

bool is_bof(std::uint16_t type) {
  return type == 0x0809 || type == 0x0409 || type == 0x0209 || type == 0x0009;
}

// Where a record's one string lies: its character count (of `count_bytes`), then, with
// `flagged`, a byte whose low bit makes each character two bytes, then the characters.
struct StringField {
  std::size_t at;
  std::size_t count_bytes;
  bool flagged;
};

// The string of a cell text (LABEL), a number format (FORMAT) or a sheet name (BOUNDSHEET)
// in `version`; none for other records.
std::optional<StringField> string_field(std::uint16_t type, Biff version) {
  const bool v8 = version == Biff::v8;
  switch (type) {
    case 0x0204:
      if (version == Biff::v2) return std::nullopt;
      return StringField{6, 2, v8};
    case 0x0004:
      if (version != Biff::v2) return std::nullopt;
      return StringField{7, 1, false};
    case 0x041E:
      if (version == Biff::v2 || version == Biff::v3) return std::nullopt;
      return StringField{2, v8 ? 2u : 1u, v8};
    case 0x001E:
      if (version != Biff::v2 && version != Biff::v3) return std::nullopt;
      return StringField{0, 1, false};
    case 0x0085:
      if (version != Biff::v5 && version != Biff::v8) return std::nullopt;
      return StringField{6, 1, v8};
    default: return std::nullopt;
  }
}

bool string_fits(std::string_view p, const StringField& field) {
  if (field.at + field.count_bytes > p.size()) return false;
  const std::uint32_t count = field.count_bytes == 2 ? le16(p, field.at)
                                                     : static_cast<std::uint8_t>(p[field.at]);
  if (count == 0) return true;
  std::size_t from = field.at + field.count_bytes;
  std::uint64_t width = 1;
  if (field.flagged) {
    if (from >= p.size()) return false;
    width = (static_cast<std::uint8_t>(p[from]) & 0x01) != 0 ? 2 : 1;
    ++from;
  }
  return from + count * width <= p.size();
}

// The versions a record is read as: the one the workbook's first BOF declares and the one
// of the substream the record is in, an unknown version both as BIFF5 and as BIFF8.
std::array<Biff, 4> readings(Biff workbook, Biff substream) {
  auto known = [](Biff declared, Biff otherwise) { return declared == Biff::unknown ? otherwise : declared; };
  return {known(workbook, Biff::v5), known(workbook, Biff::v8), known(substream, Biff::v5),
          known(substream, Biff::v8)};
}

// Whether the record's string fits in it, in every reading.
bool record_strings_fit(std::uint16_t type, std::string_view p, Biff workbook, Biff substream) {
  for (Biff version : readings(workbook, substream)) {
    const auto field = string_field(type, version);
    if (field && !string_fits(p, *field)) return false;
  }
  return true;
}

// The cells a DIMENSION record claims, the largest of its readings; none when the record
// is too short for its fields in one of them, as freexl then sizes the sheet from whatever
// its buffer held before. Rows and columns end one past the last; BIFF8 counts rows in 32
// bits.
std::optional<std::uint64_t> claimed_cells(std::string_view p, Biff workbook, Biff substream) {
  std::uint64_t most = 0;
  for (Biff version : readings(workbook, substream)) {
    const bool v8 = version == Biff::v8;
    if (p.size() < (v8 ? 12u : 8u)) return std::nullopt;
    const std::uint64_t rows = v8 ? le32(p, 4) : le16(p, 2);
    const std::uint64_t columns = v8 ? le16(p, 10) : le16(p, 6);
    most = std::max(most, rows * columns);
  }
  return most;
}

}  // namespace

Result<XlsRecordScan, std::string> scan_xls_records(std::string_view stream,
                                                    const ReadLimits& limits) {
  XlsRecordScan scan;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bound;  // (substream offset, sheet kind)
  struct Found {
    std::uint32_t substream;
    std::uint32_t row;
    std::uint32_t column;
    Cell cell;
  };
  std::vector<Found> found;
  std::uint64_t claimed = 0;
  std::uint32_t substream = 0;
  // Until a BOF says otherwise, records are read as BIFF8.
  std::optional<Biff> workbook_version;
  Biff substream_version = Biff::v8;
  std::vector<std::string_view> shared_strings;  // the SST record being read, with its CONTINUEs
  auto strings_end = [&]() -> Result<void, std::string> {
    if (!shared_strings.empty() && !SharedStrings(shared_strings).strings_fit())
      return std::unexpected(std::string("malformed shared string table"));
    shared_strings.clear();
    return {};
  };
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint16_t type = le16(stream, at);
    const std::uint16_t length = le16(stream, at + 2);
    if (length > stream.size() - at - 4)
      return std::unexpected(std::string("record runs past the end of the workbook stream"));
    const std::string_view p = stream.substr(at + 4, length);
    if (type == 0x003C && !shared_strings.empty()) {
      shared_strings.push_back(p);
      at += 4 + length;
      continue;
    }
    if (auto ended = strings_end(); !ended) return std::unexpected(ended.error());
    if (type == 0x00FC) shared_strings.push_back(p);
    if (is_bof(type)) {
      substream = static_cast<std::uint32_t>(at);
      substream_version = biff_of_bof(type, p);
      if (!workbook_version) workbook_version = substream_version;
    }
    if (!record_strings_fit(type, p, workbook_version.value_or(Biff::v8), substream_version))
      return std::unexpected(std::string("string runs past the end of its record"));
    if (type == 0x0085 && p.size() >= 6)
      bound.emplace_back(le32(p, 0), static_cast<std::uint8_t>(p[5]));
    if (type == 0x0200) {
      auto cells = claimed_cells(p, workbook_version.value_or(Biff::v8), substream_version);
      if (!cells) return std::unexpected(std::string("malformed sheet dimensions"));
      claimed += *cells;
      if (claimed > limits.max_cells)
        return std::unexpected(fmt::format("sheets claim more than {} cells", limits.max_cells));
    }
    // A Boolean or error cell, or a formula whose cached result is one.
    if (type == 0x0205 && p.size() >= 8) {
      const auto value = static_cast<std::uint8_t>(p[6]);
      Cell cell =
          p[7] != 0
              ? Cell(ErrorCell{error_kind_from_code(value) ? error_kind_from_code(value) : "Value"})
              : Cell(value != 0);
      found.push_back({substream, le16(p, 0), le16(p, 2), std::move(cell)});
    }
    if (type == 0x0006 && p.size() >= 14 && le16(p, 12) == 0xFFFF) {
      const auto kind = static_cast<std::uint8_t>(p[6]);
      const auto value = static_cast<std::uint8_t>(p[8]);
      if (kind == 1) found.push_back({substream, le16(p, 0), le16(p, 2), Cell(value != 0)});
      if (kind == 2)
        found.push_back(
            {substream, le16(p, 0), le16(p, 2),
             Cell(ErrorCell{error_kind_from_code(value) ? error_kind_from_code(value) : "Value"})});
    }
    at += 4 + length;
  }
  if (auto ended = strings_end(); !ended) return std::unexpected(ended.error());
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>>
      positions;  // offset -> (among all, among worksheets)
  for (const auto& [offset, kind] : bound) {
    positions[offset] = {scan.sheet_entries, kind == 0 ? scan.worksheet_entries : SIZE_MAX};
    ++scan.sheet_entries;
    if (kind == 0) ++scan.worksheet_entries;
  }
  for (Found& f : found) {
    auto it = positions.find(f.substream);
    if (it == positions.end()) continue;
    scan.typed_cells_all.push_back({it->second.first, f.row, f.column, f.cell});
    if (it->second.second != SIZE_MAX)
      scan.typed_cells_worksheets.push_back({it->second.second, f.row, f.column, f.cell});
  }
  return scan;
}

}  // namespace verided::formats::sheets
