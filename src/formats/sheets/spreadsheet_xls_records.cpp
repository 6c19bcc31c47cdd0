// The compound document and BIFF record walk behind the legacy workbook reader.
#include "formats/sheets/internal/spreadsheet_xls_records.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace verided::formats::sheets {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

std::uint16_t le16(std::string_view d, std::size_t at) {
  if (at + 2 > d.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) |
                                    (static_cast<std::uint8_t>(d[at + 1]) << 8));
}

std::uint32_t le32(std::string_view d, std::size_t at) {
  if (at + 4 > d.size()) return 0;
  return static_cast<std::uint32_t>(le16(d, at)) |
         (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}

// The sectors of a compound document and its allocation table.
class Compound {
 public:
  explicit Compound(std::string_view file) : file_(file) {}

  Result<void, std::string> load() {
    if (file_.size() < 512) return std::unexpected(std::string("truncated compound document"));
    const std::uint16_t shift = le16(file_, 0x1E);
    if (shift != 9 && shift != 12) return std::unexpected(std::string("unsupported sector size"));
    sector_ = std::size_t{1} << shift;
    const std::uint32_t fat_sectors = le32(file_, 0x2C);
    if (fat_sectors > file_.size() / sector_)
      return std::unexpected(std::string("malformed allocation table"));
    std::vector<std::uint32_t> fat_ids;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fat_sectors, 109); ++i)
      fat_ids.push_back(le32(file_, 0x4C + 4 * i));
    std::uint32_t difat = le32(file_, 0x44);
    for (std::uint32_t hops = 0; fat_ids.size() < fat_sectors && difat < kEndOfChain; ++hops) {
      if (hops > file_.size() / sector_)
        return std::unexpected(std::string("looping allocation table"));
      std::string_view s = sector(difat);
      if (s.empty()) return std::unexpected(std::string("malformed allocation table"));
      for (std::size_t i = 0; i + 4 < sector_ && fat_ids.size() < fat_sectors; i += 4)
        fat_ids.push_back(le32(s, i));
      difat = le32(s, sector_ - 4);
    }
    for (std::uint32_t id : fat_ids) {
      std::string_view s = sector(id);
      if (s.empty()) return std::unexpected(std::string("malformed allocation table"));
      for (std::size_t i = 0; i < sector_; i += 4) fat_.push_back(le32(s, i));
    }
    return {};
  }

  // The bytes of the chain from `start`, cut to `size` (the whole chain without one).
  Result<std::string, std::string> chain(std::uint32_t start,
                                         std::optional<std::uint64_t> wanted) const {
    const std::uint64_t size = wanted.value_or(UINT64_MAX);
    std::string out;
    std::uint32_t at = start;
    for (std::size_t hops = 0; at < kEndOfChain && out.size() < size; ++hops) {
      std::string_view s = sector(at);
      // A chain that is not a loop visits each sector of the file at most once.
      if (s.empty() || hops > file_.size() / sector_ || at >= fat_.size())
        return std::unexpected(std::string("malformed sector chain"));
      out.append(s);
      at = fat_[at];
    }
    if (!wanted) return out;
    if (out.size() < size)
      return std::unexpected(std::string("stream shorter than its entry says"));
    out.resize(static_cast<std::size_t>(size));
    return out;
  }

  std::size_t sector_size() const { return sector_; }

 private:
  std::string_view sector(std::uint32_t id) const {
    const std::uint64_t at = (static_cast<std::uint64_t>(id) + 1) * sector_;
    if (at + sector_ > file_.size()) return {};
    return file_.substr(static_cast<std::size_t>(at), sector_);
  }

  std::string_view file_;
  std::size_t sector_ = 512;
  std::vector<std::uint32_t> fat_;
};

struct DirEntry {
  std::string name;
  std::uint8_t type;
  std::uint32_t start;
  std::uint64_t size;
};

std::vector<DirEntry> directory_entries(std::string_view dir) {
  std::vector<DirEntry> entries;
  for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
    DirEntry e;
    const std::uint16_t name_bytes = std::min<std::uint16_t>(le16(dir, at + 0x40), 64);
    for (std::size_t i = 0; i + 2 < name_bytes; i += 2)
      e.name.push_back(static_cast<char>(le16(dir, at + i) & 0x7F));
    e.type = static_cast<std::uint8_t>(dir[at + 0x42]);
    e.start = le32(dir, at + 0x74);
    e.size = le32(dir, at + 0x78) | (static_cast<std::uint64_t>(le32(dir, at + 0x7C)) << 32);
    entries.push_back(std::move(e));
  }
  return entries;
}

// A stream below the cut-off lives in the root entry's mini stream, in 64-byte sectors.
Result<std::string, std::string> mini_stream(std::string_view file, const Compound& doc,
                                             const DirEntry& root, const DirEntry& entry) {
  auto mini = doc.chain(root.start, root.size);
  if (!mini) return mini;
  auto table =
      doc.chain(le32(file, 0x3C), static_cast<std::uint64_t>(le32(file, 0x40)) * doc.sector_size());
  if (!table) return table;
  std::string out;
  std::uint32_t at = entry.start;
  const std::size_t entries = table->size() / 4;
  for (std::size_t hops = 0; at < kEndOfChain && out.size() < entry.size; ++hops) {
    if (hops > mini->size() / 64 || at >= entries ||
        (static_cast<std::size_t>(at) + 1) * 64 > mini->size())
      return std::unexpected(std::string("malformed mini stream"));
    out.append(*mini, static_cast<std::size_t>(at) * 64, 64);
    at = le32(*table, static_cast<std::size_t>(at) * 4);
  }
  if (out.size() < entry.size)
    return std::unexpected(std::string("stream shorter than its entry says"));
  out.resize(static_cast<std::size_t>(entry.size));
  return out;
}

}  // namespace

Result<std::string, std::string> compound_stream(std::string_view file, const ReadLimits& limits) {
  Compound doc(file);
  auto loaded = doc.load();
  if (!loaded) return std::unexpected(loaded.error());
  auto listing = doc.chain(le32(file, 0x30), std::nullopt);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<DirEntry> entries = directory_entries(*listing);
  if (entries.empty() || entries[0].type != 5) return std::unexpected(std::string("no root entry"));
  for (const DirEntry& e : entries) {
    if (e.type != 2 || (e.name != "Workbook" && e.name != "Book")) continue;
    if (e.size > limits.max_part_bytes || e.size > file.size())
      return std::unexpected(fmt::format("workbook stream larger than the file"));
    if (e.size < le32(file, 0x38)) return mini_stream(file, doc, entries[0], e);
    return doc.chain(e.start, e.size);
  }
  return std::unexpected(std::string("no workbook stream in the compound document"));
}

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
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint16_t type = le16(stream, at);
    const std::uint16_t length = le16(stream, at + 2);
    const std::string_view p =
        stream.substr(at + 4, std::min<std::size_t>(length, stream.size() - at - 4));
    if (type == 0x0809 || type == 0x0409 || type == 0x0209 || type == 0x0009)
      substream = static_cast<std::uint32_t>(at);
    if (type == 0x0085 && p.size() >= 6)
      bound.emplace_back(le32(p, 0), static_cast<std::uint8_t>(p[5]));
    if (type == 0x0200) {
      // Rows and columns end one past the last; BIFF8 counts rows in 32 bits.
      const std::uint64_t rows = p.size() >= 14 ? le32(p, 4) : le16(p, 2);
      const std::uint64_t columns = p.size() >= 14 ? le16(p, 10) : le16(p, 6);
      claimed += rows * columns;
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
