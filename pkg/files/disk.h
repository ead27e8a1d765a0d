// Files and folders, behind an interface so a caller can be handed another
// implementation. The real implementation is `RealDisk`.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace files {

/// How `Disk::WriteFile` sets the mode of the file it writes.
struct FileMode {
  /// Mode of a new file, before the process's file-creation mask.
  mode_t create = 0644;
  /// When set, the file ends with exactly `create`, also when it existed with
  /// another mode (used for every file that holds a secret).
  bool force = false;
  /// When set, a symbolic link at the path, or at any folder of it below the
  /// working folder, is refused instead of followed: for the files a command
  /// generates in the working folder, where a cloned repository may have
  /// planted a link to one of the user's files or folders. The working
  /// folder itself and the folders above it may be links.
  bool refuse_links = false;
};

inline constexpr FileMode kOwnerOnly{0600, true};

/// The payload of the error of a bounded read whose file passed the limit.
struct FileTooLarge : errors::Payload {};

/// An exclusive advisory lock, held until the handle is destroyed.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

/// A file written in pieces that replaces its path as a whole: the bytes go
/// to a file of the same folder that has no name yet (O_TMPFILE), which
/// `Commit` links in place of the path, or, where the file system cannot
/// make such files, to a temporary file ".<name>.tmp-XXXXXX" that `Commit`
/// renames over the path. Dropped before that, the bytes go and the path
/// stays as it was. An existing device or FIFO at the path is written in
/// place instead, since replacing it would put a regular file there.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  virtual errors::Status Write(std::string_view bytes) = 0;
  /// Syncs the bytes and puts the file in place of the path.
  virtual errors::Status Commit() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;
  /// The whole content of the file at `path`, however large: for the
  /// server components' own files. The tool reads its files with a limit.
  virtual errors::Result<std::string> ReadFile(const std::string& path) = 0;
  /// The whole content of the file at `path` when it is a regular file that
  /// holds at most `limit` bytes; a larger file fails with "read <path>: file
  /// is larger than <limit> bytes" (payload `FileTooLarge`) without being
  /// read whole, anything else (a
  /// FIFO, a device) with "read <path>: not a regular file" without waiting.
  virtual errors::Result<std::string> ReadFile(const std::string& path, std::size_t limit) = 0;
  /// The whole content of a file a user names as a command's input: a
  /// regular file, or a pipe (a shell's `-f <(...)`, a FIFO, read to its
  /// end), of at most `limit` bytes. More fails with "read <path>: file is
  /// larger than <limit> bytes" (`FileTooLarge`) as soon as the limit is
  /// passed, without reading on; a device (a planted link to /dev/zero), socket or folder
  /// fails with "read <path>: not a regular file or pipe" without being read.
  virtual errors::Result<std::string> ReadInput(const std::string& path, std::size_t limit) = 0;
  /// Replaces the file at `path` with `contents` as a whole, through a
  /// `PendingFile`, so readers see the old or the new content, never a part,
  /// and a process killed outright leaves no copy of the content behind
  /// where the file system allows unnamed files; elsewhere the temporary
  /// files such a process left beside the file (".<its name>.tmp-XXXXXX",
  /// this user's, unchanged for ten minutes) are removed by the next write
  /// of that file; no other file of the folder is touched.
  /// An existing file
  /// keeps its mode unless `mode.force`; a symbolic link is followed, unless
  /// `mode.refuse_links`, which fails with "refusing to write <path>: it is a
  /// symbolic link (to <target>)", or for a linked folder below the working
  /// folder "refusing to write <path>: <folder> is a symbolic link (to
  /// <target>)".
  /// An existing target that is not a regular file (a device, a FIFO) is
  /// written in place and keeps its mode: it is never replaced. A named
  /// temporary file is removed when SIGINT, SIGTERM or SIGHUP ends the
  /// process during the write (see `RemoveTemporaryFilesOnSignals`).
  virtual errors::Status WriteFile(const std::string& path, std::string_view contents,
                                   FileMode mode) = 0;
  /// The pending replacement of the file at `path`, for content too large to
  /// hold in memory; modes and links as for `WriteFile`, which is one
  /// `Write` and a `Commit` of such a file.
  virtual errors::Result<std::unique_ptr<PendingFile>> CreatePendingFile(const std::string& path,
                                                                         FileMode mode) = 0;
  /// Creates `path` and its missing parents with `mode` (before the mask).
  virtual errors::Status MakeDirs(const std::string& path, mode_t mode) = 0;
  /// Creates the missing folders of `file`, a file a command generates, with
  /// `mode` (before the mask), as `WriteFile` with `refuse_links` will need
  /// them: below the working folder no folder may be a symbolic link, and
  /// none is followed (the error is the one `WriteFile` gives); above or
  /// outside it, as `MakeDirs`.
  virtual errors::Status MakeFoldersOf(const std::string& file, mode_t mode) = 0;
  /// Whether something exists at `path`; an error when that cannot be told.
  virtual errors::Result<bool> Exists(const std::string& path) = 0;
  /// Takes an exclusive advisory lock on the folder `path`, waiting while
  /// another process (or another handle) holds it. Every process that takes
  /// it around a read-modify-write of a file in the folder sees the others'
  /// changes. A missing folder is an error.
  virtual errors::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& path) = 0;
  /// The absolute path of `path` with every symbolic link, "." and ".."
  /// resolved; an error when it does not exist.
  virtual errors::Result<std::string> Canonical(const std::string& path) = 0;
};

class RealDisk : public Disk {
 public:
  errors::Result<std::string> ReadFile(const std::string& path) override;
  errors::Result<std::string> ReadFile(const std::string& path, std::size_t limit) override;
  errors::Result<std::string> ReadInput(const std::string& path, std::size_t limit) override;
  errors::Status WriteFile(const std::string& path, std::string_view contents,
                           FileMode mode) override;
  errors::Result<std::unique_ptr<PendingFile>> CreatePendingFile(const std::string& path,
                                                                 FileMode mode) override;
  errors::Status MakeDirs(const std::string& path, mode_t mode) override;
  errors::Status MakeFoldersOf(const std::string& file, mode_t mode) override;
  errors::Result<bool> Exists(const std::string& path) override;
  errors::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& path) override;
  errors::Result<std::string> Canonical(const std::string& path) override;
};

/// The process's disk.
Disk& RealDiskInstance();

/// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the
/// temporary files `RealDisk::WriteFile` has open, then end the process by
/// the signal's default action. A signal the process ignores stays ignored.
/// Call once, early in `main`; a later handler of another part replaces it.
void RemoveTemporaryFilesOnSignals();

/// An error in the form "<op> <path>: <reason>", e.g. "open x: no such file or
/// directory", from an errno value.
errors::Error PathError(const std::string& op, const std::string& path, int err);

}  // namespace files
