// The compound document (OLE2) behind a legacy workbook, checked whole before freexl reads
// it: the header's fixed fields, the allocation tables, the directory tree and every
// stream's sector chain. freexl trusts each of these to size and fill its own buffers, so a
// document whose parts disagree with one another is refused here rather than read there.
#include <algorithm>
#include <optional>

#include "formats/sheets/internal/spreadsheet_xls_records.hpp"

namespace verided::formats::sheets {

namespace {

constexpr std::uint32_t kMaxSector = 0xFFFFFFFA;  // above: the table's markers
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::size_t kHeaderFatIds = 109;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kMiniSector = 64;
constexpr std::uint64_t kMiniCutoff = 4096;
// The name field of a directory entry holds at most 32 UTF-16 units.
constexpr std::uint16_t kMaxNameBytes = 64;

enum EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

std::unexpected<std::string> refuse(const char* why) { return std::unexpected(std::string(why)); }

std::uint64_t sectors_for(std::uint64_t bytes, std::uint64_t sector) {
  return (bytes + sector - 1) / sector;
}

struct DirEntry {
  std::u16string name;
  std::uint16_t name_length;  // as declared, which may exceed the field
  std::uint8_t type;
  std::uint32_t left;
  std::uint32_t right;
  std::uint32_t child;
  std::uint32_t start;
  std::uint64_t size;
};

DirEntry entry_at(std::string_view dir, std::size_t at) {
  DirEntry e;
  e.name_length = le16(dir, at + 0x40);
  const std::uint16_t name_bytes = std::min(e.name_length, kMaxNameBytes);
  for (std::size_t i = 0; i + 2 < name_bytes; i += 2) e.name.push_back(static_cast<char16_t>(le16(dir, at + i)));
  e.type = static_cast<std::uint8_t>(dir[at + 0x42]);
  e.left = le32(dir, at + 0x44);
  e.right = le32(dir, at + 0x48);
  e.child = le32(dir, at + 0x4C);
  e.start = le32(dir, at + 0x74);
  e.size = le32(dir, at + 0x78) | (static_cast<std::uint64_t>(le32(dir, at + 0x7C)) << 32);
  return e;
}

// Directory names compare without regard to ASCII case, as the format compares them.
bool same_name(const std::u16string& name, std::string_view ascii) {
  if (name.size() != ascii.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (std::size_t i = 0; i < name.size(); ++i)
    if (lower(name[i]) != lower(static_cast<char16_t>(ascii[i]))) return false;
  return true;
}

bool is_workbook_name(const std::u16string& name) {
  return same_name(name, "Workbook") || same_name(name, "Book");
}

// The sectors of a compound document: its allocation table, and which sectors a table or a
// chain already holds, so that no sector serves two of them (nor one chain twice).
class Compound {
 public:
  explicit Compound(std::string_view file) : file_(file) {}

  Result<void, std::string> load() {
    if (auto header = check_header(); !header) return header;
    used_.assign(file_.size() / sector_ - 1, false);
    return load_allocation_table();
  }

  // Walks the chain from `start` and claims its sectors; it must hold exactly `wanted`
  // sectors when that is given.
  Result<std::vector<std::uint32_t>, std::string> claim_chain(std::uint32_t start,
                                                              std::optional<std::uint64_t> wanted) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t at = start; at != kEndOfChain; at = fat_[at]) {
      if (at > kMaxSector || at >= fat_.size() || at >= used_.size())
        return refuse("malformed sector chain");
      if (used_[at]) return refuse("sector chain loops or crosses another");
      used_[at] = true;
      ids.push_back(at);
    }
    if (wanted && ids.size() < *wanted) return refuse("sector chain shorter than its size says");
    if (wanted && ids.size() > *wanted) return refuse("sector chain longer than its size says");
    return ids;
  }

  // The bytes of the sectors `ids`, cut to `size`.
  std::string read(const std::vector<std::uint32_t>& ids, std::uint64_t size) const {
    std::string out;
    out.reserve(ids.size() * sector_);
    for (std::uint32_t id : ids) out.append(sector(id));
    out.resize(std::min<std::uint64_t>(out.size(), size));
    return out;
  }

  std::size_t sector_size() const { return sector_; }

 private:
  // Version 3 has 512-byte sectors, version 4 4096-byte ones; mini sectors are 64 bytes
  // and streams below 4096 bytes live in the mini stream, whatever the version.
  Result<void, std::string> check_header() {
    if (file_.size() < 512) return refuse("truncated compound document");
    const std::uint16_t version = le16(file_, 0x1A);
    const std::uint16_t shift = le16(file_, 0x1E);
    if (shift != 9 && shift != 12) return refuse("unsupported sector size");
    if ((version == 3 && shift != 9) || (version == 4 && shift != 12) || (version != 3 && version != 4))
      return refuse("unsupported compound document version");
    if (le16(file_, 0x1C) != 0xFFFE || le16(file_, 0x20) != 6 || le32(file_, 0x38) != kMiniCutoff)
      return refuse("malformed compound document header");
    sector_ = std::size_t{1} << shift;
    if (file_.size() < 2 * sector_) return refuse("truncated compound document");
    return {};
  }

  // The FAT's sector ids: the header's first 109, then the DIFAT chain's, each DIFAT sector
  // holding one sector's worth less one, its last id naming the next DIFAT sector.
  Result<void, std::string> load_allocation_table() {
    const std::uint32_t fat_sectors = le32(file_, 0x2C);
    if (fat_sectors > used_.size()) return refuse("malformed allocation table");
    std::vector<std::uint32_t> fat_ids;
    for (std::size_t i = 0; i < std::min<std::size_t>(fat_sectors, kHeaderFatIds); ++i)
      fat_ids.push_back(le32(file_, 0x4C + 4 * i));
    const std::size_t per_difat = sector_ / 4 - 1;
    const std::uint64_t difat_sectors =
        fat_sectors > kHeaderFatIds ? sectors_for(fat_sectors - kHeaderFatIds, per_difat) : 0;
    if (le32(file_, 0x48) != difat_sectors) return refuse("malformed allocation table");
    std::uint32_t difat = le32(file_, 0x44);
    for (std::uint64_t n = 0; n < difat_sectors; ++n) {
      if (!claim(difat)) return refuse("malformed allocation table");
      const std::string_view s = sector(difat);
      for (std::size_t i = 0; i < per_difat && fat_ids.size() < fat_sectors; ++i)
        fat_ids.push_back(le32(s, 4 * i));
      difat = le32(s, sector_ - 4);
    }
    for (std::uint32_t id : fat_ids) {
      if (!claim(id)) return refuse("malformed allocation table");
      const std::string_view s = sector(id);
      for (std::size_t i = 0; i < sector_; i += 4) fat_.push_back(le32(s, i));
    }
    return {};
  }

  // Claims one sector for a table; false when it lies outside the file or is held already.
  bool claim(std::uint32_t id) {
    if (id > kMaxSector || id >= used_.size() || used_[id]) return false;
    used_[id] = true;
    return true;
  }

  std::string_view sector(std::uint32_t id) const {
    return file_.substr((static_cast<std::size_t>(id) + 1) * sector_, sector_);
  }

  std::string_view file_;
  std::size_t sector_ = 512;
  std::vector<std::uint32_t> fat_;
  std::vector<bool> used_;  // per whole sector of the file
};

Result<std::vector<DirEntry>, std::string> read_directory(Compound& doc, std::string_view file) {
  auto ids = doc.claim_chain(le32(file, 0x30), std::nullopt);
  if (!ids) return std::unexpected(ids.error());
  const std::string listing = doc.read(*ids, UINT64_MAX);
  std::vector<DirEntry> entries;
  for (std::size_t at = 0; at + kEntryBytes <= listing.size(); at += kEntryBytes)
    entries.push_back(entry_at(listing, at));
  if (entries.empty() || entries[0].type != kRoot) return refuse("no root entry");
  // freexl converts each entry's name by its declared length, reading past the 64-byte
  // field when the length is larger: such a document is refused before freexl sees it.
  for (const DirEntry& e : entries)
    if (e.name_length > kMaxNameBytes) return refuse("malformed directory entry name");
  return entries;
}

// The entries form one tree from the root: each storage's children are a binary tree of
// siblings, every link names an entry in use, no entry is reached twice, and no entry in
// use is left out of it.
Result<void, std::string> check_tree(const std::vector<DirEntry>& entries) {
  const DirEntry& root = entries[0];
  if (root.left != kNoEntry || root.right != kNoEntry) return refuse("malformed directory tree");
  std::vector<bool> reached(entries.size(), false);
  reached[0] = true;
  std::vector<std::uint32_t> pending{root.child};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id == kNoEntry) continue;
    if (id >= entries.size() || reached[id]) return refuse("malformed directory tree");
    const DirEntry& e = entries[id];
    if (e.type != kStorage && e.type != kStream) return refuse("malformed directory tree");
    if (e.type == kStream && e.child != kNoEntry) return refuse("malformed directory tree");
    reached[id] = true;
    pending.insert(pending.end(), {e.left, e.right, e.child});
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].type != kUnused && !reached[i]) return refuse("malformed directory tree");
  return {};
}

// The root entry's mini stream, with its allocation table, in 64-byte sectors.
class MiniStream {
 public:
  Result<void, std::string> load(Compound& doc, std::string_view file, const DirEntry& root) {
    // Without mini sectors there is no table to walk, whatever its first sector says.
    if (const std::uint32_t sectors = le32(file, 0x40); sectors > 0) {
      auto table_ids = doc.claim_chain(le32(file, 0x3C), sectors);
      if (!table_ids) return std::unexpected(table_ids.error());
      const std::string table = doc.read(*table_ids, UINT64_MAX);
      for (std::size_t at = 0; at + 4 <= table.size(); at += 4) table_.push_back(le32(table, at));
    }
    if (root.size == 0) return {};
    auto ids = doc.claim_chain(root.start, sectors_for(root.size, doc.sector_size()));
    if (!ids) return std::unexpected(ids.error());
    bytes_ = doc.read(*ids, root.size);
    used_.assign(sectors_for(bytes_.size(), kMiniSector), false);
    return {};
  }

  // The stream of `size` bytes from mini sector `start`, whose chain holds exactly the
  // sectors its size needs, none of them another stream's.
  Result<std::string, std::string> stream(std::uint32_t start, std::uint64_t size) {
    std::string out;
    std::uint64_t count = 0;
    for (std::uint32_t at = start; at != kEndOfChain; at = table_[at], ++count) {
      if (at >= table_.size() || at >= used_.size() ||
          (static_cast<std::size_t>(at) + 1) * kMiniSector > bytes_.size())
        return refuse("malformed mini stream");
      if (used_[at]) return refuse("sector chain loops or crosses another");
      used_[at] = true;
      out.append(bytes_, static_cast<std::size_t>(at) * kMiniSector, kMiniSector);
    }
    const std::uint64_t wanted = sectors_for(size, kMiniSector);
    if (count < wanted) return refuse("sector chain shorter than its size says");
    if (count > wanted) return refuse("sector chain longer than its size says");
    out.resize(static_cast<std::size_t>(size));
    return out;
  }

 private:
  std::vector<std::uint32_t> table_;
  std::string bytes_;
  std::vector<bool> used_;
};

// Every stream's chain, from the regular sectors at and above the cut-off, from the mini
// stream below it; the bytes of the workbook streams. No stream is larger than the file,
// nor a workbook stream larger than `max_workbook`.
Result<std::vector<std::string>, std::string> read_streams(Compound& doc, MiniStream& mini,
                                                           const std::vector<DirEntry>& entries,
                                                           std::uint64_t file_size,
                                                           std::uint64_t max_workbook) {
  std::vector<std::string> streams(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    if (e.type != kStream || e.size == 0) continue;
    const bool workbook = is_workbook_name(e.name);
    if (e.size > file_size || (workbook && e.size > max_workbook))
      return refuse(workbook ? "workbook stream larger than the file" : "stream larger than the file");
    if (e.size < kMiniCutoff) {
      auto bytes = mini.stream(e.start, e.size);
      if (!bytes) return std::unexpected(bytes.error());
      if (workbook) streams[i] = std::move(*bytes);
      continue;
    }
    auto ids = doc.claim_chain(e.start, sectors_for(e.size, doc.sector_size()));
    if (!ids) return std::unexpected(ids.error());
    if (workbook) streams[i] = doc.read(*ids, e.size);
  }
  return streams;
}

// Entries are unused, storages, streams or (the first alone) the root; a name freexl may
// take for the workbook's is a stream's.
Result<void, std::string> check_entry_types(const std::vector<DirEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint8_t type = entries[i].type;
    const bool known = type == kUnused || type == kStorage || type == kStream || (type == kRoot && i == 0);
    if (!known || (type != kStream && is_workbook_name(entries[i].name)))
      return refuse("malformed directory entry");
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>, std::string> compound_workbook_streams(std::string_view file,
                                                                       const ReadLimits& limits) {
  Compound doc(file);
  if (auto loaded = doc.load(); !loaded) return std::unexpected(loaded.error());
  auto entries = read_directory(doc, file);
  if (!entries) return std::unexpected(entries.error());
  // The root entry's size is that of the mini stream, which freexl allocates whole as it
  // opens the file (and keeps, when it then refuses the file); it lives in the file's own
  // sectors, so it can be no larger than the file.
  const DirEntry& root = (*entries)[0];
  if (root.size > limits.max_part_bytes || root.size > file.size())
    return refuse("mini stream larger than the file");
  if (auto types = check_entry_types(*entries); !types) return std::unexpected(types.error());
  if (auto tree = check_tree(*entries); !tree) return std::unexpected(tree.error());
  MiniStream mini;
  if (auto loaded = mini.load(doc, file, root); !loaded) return std::unexpected(loaded.error());
  auto streams = read_streams(doc, mini, *entries, file.size(), limits.max_part_bytes);
  if (!streams) return std::unexpected(streams.error());
  // "Workbook" first, then "Book"; each as the directory lists them.
  std::vector<std::string> workbooks;
  for (std::string_view name : {"Workbook", "Book"})
    for (std::size_t i = 0; i < entries->size(); ++i)
      if ((*entries)[i].type == kStream && same_name((*entries)[i].name, name))
        workbooks.push_back(std::move((*streams)[i]));
  if (workbooks.empty()) return refuse("no workbook stream in the compound document");
  return workbooks;
}

}  // namespace verided::formats::sheets
