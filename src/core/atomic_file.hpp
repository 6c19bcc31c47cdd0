// write_file_atomic: replaces a whole file so that a reader, or the file system after a
// crash, sees either the previous content or the new one, never a part. The bytes go to a
// temporary file beside the target, which is synced, renamed over the target, and then the
// containing directory is synced so that the rename itself survives a power loss.
//
// A failed write leaves the previous file as it was and removes its temporary file. The
// call blocks (file I/O and fsync): run it on a blocking thread. Safe from any thread;
// concurrent writers of one path each use their own temporary file and the last rename wins.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::core {

// Where the temporary file stands, always in the target's directory.
enum class AtomicTempName {
  Suffix,  // "{path}.tmp.{uuid}"
  Hidden,  // "{directory}/.{file name}.tmp.{uuid}": a listing that skips dot files misses it
};

struct AtomicWriteOptions {
  // Refuse an existing target (Stage::Exists) instead of replacing it; two exclusive
  // writers of one path never both succeed.
  bool exclusive = false;
  AtomicTempName temp_name = AtomicTempName::Suffix;
};

struct AtomicWriteFailure {
  enum class Stage {
    Exists,         // exclusive, and the target exists
    Create,         // the temporary file cannot be created
    Write,          // writing the bytes (or keeping the target's permission bits) failed
    Sync,           // syncing or closing the temporary file failed
    Rename,         // the rename onto the target failed
    SyncDirectory,  // the directory could not be synced; the new content is in place
  };
  Stage stage;
  std::string detail;     // the operating system's text for the failed call
  std::string temp_path;  // the temporary file's path (already removed)
};

// Writes `bytes` as the whole content of `path`. A replaced file keeps its permission bits;
// a new one is created with 0666 less the umask. A path holding a NUL names no file: Create,
// with nothing written.
Result<void, AtomicWriteFailure> write_file_atomic(const std::string& path, std::string_view bytes,
                                                   AtomicWriteOptions options = {});

}  // namespace verided::core
