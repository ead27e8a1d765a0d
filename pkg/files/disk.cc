#include "pkg/files/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkg/proc/signals.h"

namespace files {
namespace {

std::string Reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

mode_t CurrentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The temporary files being written, for the signal handler to remove. The
// handler may only read memory and call unlink(2), so the names live in
// fixed buffers.
struct TempSlot {
  std::atomic<int> state{0};  // kFree, kClaimed (being filled or emptied) or kLive
  char path[PATH_MAX];
};
enum : int { kFree = 0, kClaimed = 1, kLive = 2 };
constexpr int kTempSlots = 16;
TempSlot g_temp_slots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// A temporary file known to the signal handler while the handle lives. A
// name that is too long, or a seventeenth file at once, goes unregistered.
class TempRegistration {
 public:
  explicit TempRegistration(const char* path) {
    size_t len = std::strlen(path);
    if (len >= PATH_MAX) return;
    for (int i = 0; i < kTempSlots; ++i) {
      int expected = kFree;
      if (g_temp_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
        std::memcpy(g_temp_slots[i].path, path, len + 1);
        g_temp_slots[i].state.store(kLive);
        slot_ = i;
        return;
      }
    }
  }
  ~TempRegistration() {
    if (slot_ >= 0) g_temp_slots[slot_].state.store(kFree);
  }
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;

 private:
  int slot_ = -1;
};

void RemoveTemporaryFilesAndDie(int sig) {
  int saved = errno;
  for (TempSlot& slot : g_temp_slots) {
    if (slot.state.load() == kLive) ::unlink(slot.path);
  }
  errno = saved;
  // SA_RESETHAND has restored the default action; the signal stays blocked
  // until the handler returns, and then ends the process.
  ::raise(sig);
}

// Writes all of `contents` to `fd`.
int WriteAll(int fd, std::string_view contents) {
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  for (int sig : proc::kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveTemporaryFilesAndDie;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

errors::Error PathError(const std::string& op, const std::string& path, int err) {
  return errors::Error(op + " " + path + ": " + Reason(err));
}

errors::Result<std::string> RealDisk::ReadFile(const std::string& path) {
  return ReadFile(path, std::string::npos);
}

namespace {

// Reads `fd` to its end, failing once more than `limit` bytes came; closes it.
errors::Result<std::string> ReadAll(int fd, const std::string& path, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return errors::Error(
          "read " + path + ": file is larger than " + std::to_string(limit) + " bytes",
          std::make_shared<FileTooLarge>());
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

errors::Result<std::string> RealDisk::ReadFile(const std::string& path, std::size_t limit) {
  const bool bounded = limit != std::string::npos;
  // A bounded read takes regular files only, and does not wait on a FIFO to
  // find out.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (bounded ? O_NONBLOCK : 0));
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (bounded && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return errors::Error("read " + path + ": not a regular file");
  }
  return ReadAll(fd, path, limit);
}

errors::Result<std::string> RealDisk::ReadInput(const std::string& path, std::size_t limit) {
  // Opened without waiting, so that a device is refused before anything of
  // it is opened for real or read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return errors::Error("read " + path + ": not a regular file or pipe");
  }
  if (S_ISFIFO(st.st_mode)) {
    // Read as a pipe is: opened again through the descriptor, which waits
    // for a writer of a FIFO that has none yet (a shell's pipe has one), and
    // then read until the writers are done.
    std::string again = "/proc/self/fd/" + std::to_string(fd);
    int blocking = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
    if (blocking >= 0) {
      ::close(fd);
      fd = blocking;
    } else {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  return ReadAll(fd, path, limit);
}

namespace {

// A pending file written through a descriptor it owns.
class DescriptorFile : public PendingFile {
 public:
  DescriptorFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~DescriptorFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  errors::Status Write(std::string_view bytes) override {
    if (fd_ < 0) return PathError("write", path_, EBADF);
    if (int err = WriteAll(fd_, bytes); err != 0) return PathError("write", path_, err);
    return errors::Ok();
  }

 protected:
  // Syncs the bytes to the disk.
  errors::Status Sync() {
    if (fd_ < 0) return PathError("sync", path_, EBADF);
    if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
    return errors::Ok();
  }
  // Closes the descriptor, once.
  errors::Status Close() {
    if (fd_ < 0) return PathError("close", path_, EBADF);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return PathError("close", path_, errno);
    return errors::Ok();
  }

  std::string path_;
  int fd_;
};

// The temporary file of a `PendingFile`, renamed over the target on Commit
// and removed when dropped before.
class TempThenRename : public DescriptorFile {
 public:
  // `registered` has made the temporary file known to the signal handler.
  TempThenRename(std::string path, std::string target, std::unique_ptr<char[]> temp, int fd,
                 std::unique_ptr<TempRegistration> registered)
      : DescriptorFile(std::move(path), fd),
        target_(std::move(target)),
        temp_(std::move(temp)),
        registered_(std::move(registered)) {}
  ~TempThenRename() override {
    if (!committed_) ::unlink(temp_.get());
  }

  errors::Status Commit() override {
    if (auto st = Sync(); !st) return st;
    if (auto st = Close(); !st) return st;
    if (::rename(temp_.get(), target_.c_str()) != 0) return PathError("rename", path_, errno);
    committed_ = true;
    registered_.reset();
    return errors::Ok();
  }

 private:
  std::string target_;
  std::unique_ptr<char[]> temp_;
  std::unique_ptr<TempRegistration> registered_;
  bool committed_ = false;
};

// The name part of the temporary files: ".<name>.tmp-" and six letters or
// digits, as mkostemp(3) fills them in.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempRandom = 6;

std::string TemporaryName(const std::string& target) {
  std::string base = target.substr(target.find_last_of('/') + 1);
  return Parent(target) + "/." + base + std::string(kTempInfix) + std::string(kTempRandom, 'X');
}

// Fills the trailing X's of `name` with random letters and digits.
void Randomise(std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempRandom];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only a name, not a secret: the clock will do.
    auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(t >>= 5);
  }
  for (size_t i = 0; i < kTempRandom; ++i) {
    name[name.size() - kTempRandom + i] = kChars[bytes[i] % (sizeof kChars - 1)];
  }
}

// A file written without a name (O_TMPFILE), which only a complete write
// links into the folder: a process killed outright (SIGKILL, a crash, power
// loss) leaves nothing behind. A new file is linked at its path directly; an
// existing one is replaced by a link under a temporary name renamed over it,
// the two calls made with the cleanup signals blocked.
class UnnamedThenLink : public DescriptorFile {
 public:
  UnnamedThenLink(std::string path, std::string target, int fd)
      : DescriptorFile(std::move(path), fd), target_(std::move(target)) {}

  errors::Status Commit() override {
    if (auto st = Sync(); !st) return st;
    errors::Status linked = Link("/proc/self/fd/" + std::to_string(fd_));
    errors::Status closed = Close();
    return linked ? closed : linked;
  }

 private:
  errors::Status Link(const std::string& self) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return errors::Ok();
    }
    if (errno != EEXIST) return PathError("link", path_, errno);
    std::string temp = TemporaryName(target_);
    proc::EndingSignalsBlocked blocked;
    for (int attempt = 0;; ++attempt) {
      Randomise(temp);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt == 100) return PathError("link", path_, errno);
    }
    if (::rename(temp.c_str(), target_.c_str()) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return PathError("rename", path_, err);
    }
    return errors::Ok();
  }

  std::string target_;
};

// Whether `name` is that of a temporary file of a write to `base` (a name
// in the same folder): ".<base>.tmp-" and six letters or digits.
bool IsTemporaryNameOf(std::string_view name, std::string_view base) {
  if (name.size() != 1 + base.size() + kTempInfix.size() + kTempRandom || name[0] != '.' ||
      name.substr(1, base.size()) != base ||
      name.substr(1 + base.size(), kTempInfix.size()) != kTempInfix) {
    return false;
  }
  std::string_view tail = name.substr(name.size() - kTempRandom);
  return std::all_of(tail.begin(), tail.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// A write whose temporary file has gone this long without a byte has ended:
// a download without progress gives up within a minute, and other writes
// write all at once.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

// Removes the temporary files that earlier writes to `target` left beside it
// when the process was killed outright: names of their form for this very
// file (".<name>.tmp-XXXXXX"), plain files of this user's, unchanged for
// `kStaleTemporaryAge`. Nothing else is touched, a user's own ".notes.tmp-backup"
// beside it included, and failures are passed over: the write goes on
// either way.
void RemoveStaleTemporaryFiles(const std::string& target) {
  const std::string dir = Parent(target);
  const std::string_view base = std::string_view(target).substr(target.find_last_of('/') + 1);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* e = ::readdir(d)) {
    if (!IsTemporaryNameOf(e->d_name, base)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - changed < kStaleTemporaryAge) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// A device or a FIFO is written as it stands: replacing it would put a
// regular file in its place.
class InPlace : public DescriptorFile {
 public:
  using DescriptorFile::DescriptorFile;
  errors::Status Commit() override { return Close(); }
};

// Opens a device or FIFO for writing in place. A FIFO nobody reads fails
// ("no such device or address") instead of waiting for ever.
errors::Result<std::unique_ptr<PendingFile>> OpenInPlace(const std::string& target,
                                                         const std::string& path) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return PathError("open", path, errno);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return PathError("open", path, err);
  }
  return std::unique_ptr<PendingFile>(std::make_unique<InPlace>(path, fd));
}

// " (to <target>)" for the symbolic link at `path`, "" when it cannot be read.
std::string LinkTarget(const std::string& path) {
  char to[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
  return n > 0 ? " (to " + std::string(to, static_cast<size_t>(n)) + ")" : "";
}

// Walks the folders of `file` (each part of its path but the last). Below
// the working folder no folder may be a symbolic link: a cloned repository
// may have planted one to a folder of the user's. The working folder itself
// and the folders above or outside it are followed as they stand, as users'
// home folders are often links. With `make`, a missing folder is made with
// `mode`, by mkdir(2), which never follows a link at the name it makes;
// without, the walk ends at the first missing folder.
errors::Status CheckFolders(const std::string& file, bool make, mode_t mode) {
  struct stat here;
  if (::stat(".", &here) != 0) return PathError("stat", ".", errno);
  auto is_working_folder = [&](const struct stat& st) {
    return st.st_dev == here.st_dev && st.st_ino == here.st_ino;
  };
  // The number of folders walked below the working folder; -1 when the walk
  // is not below it.
  int depth = 0;
  if (!file.empty() && file[0] == '/') {
    struct stat root;
    depth = ::stat("/", &root) == 0 && is_working_folder(root) ? 0 : -1;
  }
  size_t begin = 0;
  for (size_t slash = file.find('/'); slash != std::string::npos;
       begin = slash + 1, slash = file.find('/', begin)) {
    std::string_view part(file.data() + begin, slash - begin);
    if (part.empty() || part == ".") continue;
    if (part == ".." && depth > 0) {
      --depth;  // back in a folder already walked, which is no link
      continue;
    }
    // Above or outside the working folder, or leaving it by "..", a folder
    // is followed.
    const bool below = depth >= 0 && part != "..";
    const std::string folder = file.substr(0, slash);
    struct stat st;
    auto look = [&] { return below ? ::lstat(folder.c_str(), &st) : ::stat(folder.c_str(), &st); };
    if (look() != 0) {
      if (errno != ENOENT) return PathError("stat", folder, errno);
      if (!make) return errors::Ok();
      if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return PathError("mkdir", folder, errno);
      }
      // Made here, or by another process just now: looked at again.
      if (look() != 0) return PathError("stat", folder, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      return errors::Error("refusing to write " + file + ": " + folder + " is a symbolic link" +
                           LinkTarget(folder));
    }
    // Without `make`, opening the file reports it.
    if (!S_ISDIR(st.st_mode)) return make ? PathError("mkdir", folder, ENOTDIR) : errors::Ok();
    if (below) {
      ++depth;
    } else {
      depth = is_working_folder(st) ? 0 : -1;
    }
  }
  return errors::Ok();
}

}  // namespace

errors::Result<std::unique_ptr<PendingFile>> RealDisk::CreatePendingFile(const std::string& path,
                                                                         FileMode mode) {
  if (mode.refuse_links) {
    if (auto st = CheckFolders(path, /*make=*/false, 0); !st) return st.error();
  }
  std::string target = path;
  struct stat st;
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (mode.refuse_links) {
        return errors::Error("refusing to write " + path + ": it is a symbolic link" +
                             LinkTarget(path));
      }
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    }
    exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return PathError("open", path, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return OpenInPlace(target, path);
  }
  mode_t final_mode = mode.create & ~CurrentUmask() & 07777;
  if (mode.force)
    final_mode = mode.create & 07777;
  else if (exists)
    final_mode = st.st_mode & 07777;

  RemoveStaleTemporaryFiles(target);
  // Without a name while it is written, where the file system allows it.
  int unnamed = ::open(Parent(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    // Linked through /proc at the end; without /proc, written under a name.
    char seen[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    if (::readlink(self.c_str(), seen, sizeof seen) > 0) {
      auto file = std::make_unique<UnnamedThenLink>(path, target, unnamed);
      if (::fchmod(unnamed, final_mode) != 0) return PathError("chmod", path, errno);
      return std::unique_ptr<PendingFile>(std::move(file));
    }
    ::close(unnamed);
  }

  std::string tmpl = TemporaryName(target);
  std::unique_ptr<char[]> name(new char[tmpl.size() + 1]);
  std::memcpy(name.get(), tmpl.c_str(), tmpl.size() + 1);
  int fd;
  std::unique_ptr<TempRegistration> registered;
  {
    // Blocked until the name is registered, so a signal never leaves it behind.
    proc::EndingSignalsBlocked blocked;
    fd = ::mkostemp(name.get(), O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    registered = std::make_unique<TempRegistration>(name.get());
  }
  auto file =
      std::make_unique<TempThenRename>(path, target, std::move(name), fd, std::move(registered));
  if (::fchmod(fd, final_mode) != 0) return PathError("chmod", path, errno);
  return std::unique_ptr<PendingFile>(std::move(file));
}

errors::Status RealDisk::WriteFile(const std::string& path, std::string_view contents,
                                   FileMode mode) {
  auto file = CreatePendingFile(path, mode);
  if (!file) return file.error();
  if (auto st = (*file)->Write(contents); !st) return st;
  return (*file)->Commit();
}

errors::Status RealDisk::MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return errors::Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = Parent(path);
  if (parent != path && parent != "." && parent != "/") {
    errors::Status s = MakeDirs(parent, mode);
    if (!s.ok()) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return PathError("mkdir", path, errno);
  return errors::Ok();
}

errors::Status RealDisk::MakeFoldersOf(const std::string& file, mode_t mode) {
  return CheckFolders(file, /*make=*/true, mode);
}

errors::Result<bool> RealDisk::Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return PathError("stat", path, errno);
}

namespace {

class FlockedFolder : public FolderLock {
 public:
  explicit FlockedFolder(int fd) : fd_(fd) {}
  ~FlockedFolder() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

errors::Result<std::unique_ptr<FolderLock>> RealDisk::LockFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return PathError("lock", path, err);
  }
  return std::unique_ptr<FolderLock>(std::make_unique<FlockedFolder>(fd));
}

errors::Result<std::string> RealDisk::Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return PathError("realpath", path, errno);
  return std::string(resolved);
}

Disk& RealDiskInstance() {
  static RealDisk disk;
  return disk;
}

}  // namespace files
