// The binary workbook reader (xlsb): BIFF12 records in the parts of a zip container.
#include "formats/sheets/xlsb_reader.hpp"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "formats/sheets/internal/spreadsheet_zip.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets::xlsb {

namespace {

// Up to `max_bytes` groups of seven bits, low group first, high bit set on all but the last.
std::optional<std::uint32_t> read_varint(std::string_view data, std::size_t& offset,
                                         int max_bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (offset >= data.size()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(data[offset++]);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  // The last allowed byte ends the number even with its high bit set. Two bytes give a type 14
  // bits, four give a size 28; the bytes 9C 01 read as 0x1C | 1 << 7 = 0x9C.
  return value;
}

void write_varint(std::string& out, std::uint32_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
}

}  // namespace

// The payload is a view into `data`, so a record is usable only while those bytes live. After a
// truncated record `offset` may stand inside it, so the walk cannot go on from there.
std::optional<Record> next_record(std::string_view data, std::size_t& offset, bool& truncated) {
  truncated = false;
  if (offset >= data.size()) return std::nullopt;
  auto type = read_varint(data, offset, 2);
  auto size = type ? read_varint(data, offset, 4) : std::nullopt;
  if (!type || !size || *size > data.size() - offset) {
    truncated = true;
    return std::nullopt;
  }
  Record r{*type, data.substr(offset, *size)};
  offset += *size;
  return r;
}

std::string encode_record(std::uint32_t type, std::string_view payload) {
  std::string out;
  write_varint(out, type);
  write_varint(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

// Every read goes through here. One that does not fit takes nothing and sets failed_ for good, so
// later reads give zero or empty text and a caller may check failed() once, after its last read.
// at_ never exceeds the size, which keeps the subtraction from wrapping.
std::string_view Fields::take(std::size_t n) {
  if (failed_ || n > data_.size() - at_) {
    failed_ = true;
    return {};
  }
  std::string_view out = data_.substr(at_, n);
  at_ += n;
  return out;
}

std::uint8_t Fields::u8() {
  auto b = take(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::uint16_t Fields::u16() {
  auto b = take(2);
  if (b.empty()) return 0;
  // Without the unsigned casts a byte from 0x80 up could be sign-extended and spoil the other
  // half; 34 12 gives 0x1234.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) |
                                    (static_cast<std::uint8_t>(b[1]) << 8));
}

std::uint32_t Fields::u32() {
  auto b = take(4);
  if (b.empty()) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  return v;
}

double Fields::f64() {
  auto b = take(8);
  if (b.empty()) return 0;
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::string Fields::wide_string() {
  const std::uint32_t count = u32();
  // The count is checked against half the bytes left, so doubling it below cannot overflow: with 9
  // bytes left, 4 units pass and 5 fail.
  if (failed_ || count > (data_.size() - at_) / 2) {
    failed_ = true;
    return {};
  }
  return utf16le_to_utf8(take(static_cast<std::size_t>(count) * 2));
}

std::optional<std::string> Fields::nullable_wide_string() {
  const std::size_t mark = at_;
  // A failed read gives 0, not the null mark, so a cut-off field falls through to wide_string and
  // comes back as an empty string, not as nullopt; only failed() tells. Any other count is read
  // again from the mark.
  if (u32() == 0xFFFFFFFF) return std::nullopt;
  at_ = mark;
  return wide_string();
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                 (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
  };
  // A lone last byte of an odd-sized input is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
          (static_cast<char32_t>(unit(i + 2)) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      c = 0xFFFD;
    }
    core::utf8::append(out, c);
  }
  return out;
}

}  // namespace verided::formats::sheets::xlsb

namespace verided::formats::sheets {

namespace {

using xlsb::Fields;

// These are types as next_record returns them, with the groups joined: 0x0269 is stored as E9 04.
// read_sheet picks out cells by the range kCellBlank to kFmlaError, so the values in between must
// all be cell types.
enum : std::uint32_t {
  kRowHdr = 0x0000,
  kCellBlank = 0x0001,
  kCellRk = 0x0002,
  kCellError = 0x0003,
  kCellBool = 0x0004,
  kCellReal = 0x0005,
  kCellSt = 0x0006,
  kCellIsst = 0x0007,
  kFmlaString = 0x0008,
  kFmlaNum = 0x0009,
  kFmlaBool = 0x000A,
  kFmlaError = 0x000B,
  kSstItem = 0x0013,
  kFmt = 0x002C,
  kXf = 0x002F,
  kBundleSh = 0x009C,
  kBeginCellXfs = 0x0269,
  kEndCellXfs = 0x026A,
};

// Walks every record of a part; `visit` returns an error text to stop.
template <class Visit>
Result<void, std::string> each_record(std::string_view part_name, std::string_view data,
                                      Visit visit) {
  std::size_t offset = 0;
  bool truncated = false;
  while (auto record = xlsb::next_record(data, offset, truncated)) {
    auto step = visit(*record);
    if (!step) return step;
  }
  if (truncated) return std::unexpected(fmt::format("part '{}' ends inside a record", part_name));
  return {};
}

// An RK number: 30 bits of an integer or of a double's high bits, optionally divided by 100.
Cell rk_cell(std::uint32_t rk, bool dated) {
  const bool x100 = (rk & 1) != 0;
  const bool integer = (rk & 2) != 0;
  double value;
  if (integer) {
    // The shift keeps the sign and drops the two flag bits: 22 gives 5, and 49383, with both flags
    // set, gives 12345 and so 123.45 after the division.
    const std::int32_t i = static_cast<std::int32_t>(rk) >> 2;
    if (!x100 && !dated) return std::int64_t{i};
    value = i;
  } else {
    // The flag bits are cleared and the other 30 become the top of the double, the rest being
    // zero: 0x3FF00000 gives 1.0, and 0x3FF00001 gives 0.01.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  if (x100) value /= 100;
  if (dated) return DateTimeCell{value};
  return value;
}

Cell error_cell(std::uint8_t code) {
  const char* kind = error_kind_from_code(code);
  return kind != nullptr ? Cell(ErrorCell{kind}) : Cell(ErrorCell{"Value"});
}

// load names the sheets; read_sheet parses the cells of one sheet per call. The first read_sheet
// also fills shared_ and date_styles_, which cells refer to by index, and later calls reuse them.
class XlsbWorkbook final : public OpenXmlWorkbook {
 public:
  using OpenXmlWorkbook::OpenXmlWorkbook;

  Result<void, std::string> load() {
    auto parts = read_parts("xl/workbook.bin", ".bin", "not a binary workbook: no workbook part");
    if (!parts) return std::unexpected(parts.error());
    const auto& targets = parts->targets;
    const std::string& workbook = parts->workbook;
    auto data = zip_->read(workbook, limits_.max_part_bytes);
    if (!data) return std::unexpected(data.error());
    return each_record(workbook, *data, [&](const xlsb::Record& r) -> Result<void, std::string> {
      if (r.type != kBundleSh) return {};
      Fields f(r.payload);
      f.u32();  // visibility
      f.u32();  // tab id
      const std::optional<std::string> id = f.nullable_wide_string();
      std::string name = f.wide_string();
      if (f.failed())
        return std::unexpected(std::string("malformed sheet entry in the workbook part"));
      add_sheet(std::move(name), id, targets);
      return {};
    });
  }

  Result<SheetGrid, std::string> read_sheet(std::size_t index) override {
    auto located = sheet_part(index);
    if (!located) return std::unexpected(located.error());
    const std::string& part = *located;
    if (!shared_loaded_) {
      auto loaded = load_shared();
      if (!loaded) return std::unexpected(loaded.error());
    }
    auto data = zip_->read(part, limits_.max_part_bytes);
    if (!data) return std::unexpected(data.error());
    GridBuilder grid(limits_.max_cells);
    // Cell records carry a column but no row, so the last row header sets the row for the cells
    // after it.
    std::uint32_t row = 0;
    auto done = each_record(part, *data, [&](const xlsb::Record& r) -> Result<void, std::string> {
      if (r.type == kRowHdr) {
        Fields f(r.payload);
        row = f.u32();
        return {};
      }
      if (r.type < kCellBlank || r.type > kFmlaError) return {};
      Fields f(r.payload);
      const std::uint32_t column = f.u32();
      // The low 24 bits are the style index; the top byte is dropped, so 0x01000005 means style 5.
      const std::uint32_t style = f.u32() & 0x00FFFFFF;
      // A style past the end of date_styles_ counts as undated.
      auto cell = read_value(r.type, f, style < date_styles_.size() && date_styles_[style]);
      if (!cell) return std::unexpected(cell.error());
      // A short payload reads as zeros, so this check must come before the cell enters the grid.
      if (f.failed())
        return std::unexpected(fmt::format("truncated cell record in part '{}'", part));
      return grid.put(row, column, std::move(*cell));
    });
    if (!done) return std::unexpected(done.error());
    return grid.finish();
  }

 private:
  // `f` must stand just past the column and style. A formula's stored result is laid out like the
  // plain cell of its kind, so the two share a case; bytes after the value are left unread. Only
  // numbers turn into dates.
  Result<Cell, std::string> read_value(std::uint32_t type, Fields& f, bool dated) {
    switch (type) {
      case kCellRk: return rk_cell(f.u32(), dated);
      case kCellError:
      case kFmlaError: return error_cell(f.u8());
      case kCellBool:
      case kFmlaBool: return Cell(f.u8() != 0);
      case kCellReal:
      case kFmlaNum: {
        const double d = f.f64();
        return dated ? Cell(DateTimeCell{d}) : Cell(d);
      }
      case kCellSt:
      case kFmlaString: return Cell(f.wide_string());
      case kCellIsst: {
        const std::uint32_t i = f.u32();
        if (i >= shared_.size())
          return std::unexpected(fmt::format("shared string index {} out of range", i));
        return Cell(shared_[i]);
      }
      default: return Cell(EmptyCell{});
    }
  }

  // Both parts are optional: an absent one is skipped without error.
  Result<void, std::string> load_shared() {
    if (!shared_strings_part_.empty() && zip_->has(shared_strings_part_)) {
      auto data = zip_->read(shared_strings_part_, limits_.max_part_bytes);
      if (!data) return std::unexpected(data.error());
      auto done = each_record(
          shared_strings_part_, *data, [&](const xlsb::Record& r) -> Result<void, std::string> {
            if (r.type != kSstItem) return {};
            Fields f(r.payload);
            f.u8();  // rich-text and phonetic flags; only the plain text is kept
            // Items are kept in file order, empty ones too, since a cell names its string by
            // position.
            shared_.push_back(f.wide_string());
            if (f.failed()) return std::unexpected(std::string("malformed shared string"));
            return {};
          });
      if (!done) return done;
    }
    if (!styles_part_.empty() && zip_->has(styles_part_)) {
      auto data = zip_->read(styles_part_, limits_.max_part_bytes);
      if (!data) return std::unexpected(data.error());
      std::unordered_map<int, std::string> codes;
      std::vector<int> formats;
      // kXf records count only between the two marks; one from outside would shift `formats`,
      // whose positions are the style numbers that cells carry.
      bool in_cell_xfs = false;
      auto done =
          each_record(styles_part_, *data, [&](const xlsb::Record& r) -> Result<void, std::string> {
            Fields f(r.payload);
            if (r.type == kFmt) {
              const int id = f.u16();
              codes[id] = f.wide_string();
            } else if (r.type == kBeginCellXfs) {
              in_cell_xfs = true;
            } else if (r.type == kEndCellXfs) {
              in_cell_xfs = false;
            } else if (r.type == kXf && in_cell_xfs) {
              f.u16();  // parent
              formats.push_back(f.u16());
            }
            return {};
          });
      if (!done) return done;
      date_styles_ = date_styles(formats, codes);
    }
    // Set only after both parts have been dealt with, so a failed load is never taken for a
    // finished one.
    shared_loaded_ = true;
    return {};
  }
};

}  // namespace

WorkbookResult open_xlsb(FileBytes data, const ReadLimits& limits) {
  return open_zip_workbook<XlsbWorkbook>(std::move(data), limits);
}

}  // namespace verided::formats::sheets
