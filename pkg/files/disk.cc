#include "pkg/files/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace

errors::Error PathError(const std::string& op, const std::string& path, int err) {
  return errors::Error(op + " " + path + ": " + Reason(err));
}

errors::Result<std::string> RealDisk::ReadFile(const std::string& path) {
  return ReadFile(path, std::string::npos);
}

errors::Result<std::string> RealDisk::ReadFile(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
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
      return errors::Error("read " + path + ": file is larger than " + std::to_string(limit) +
                           " bytes");
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// The temporary file of a `PendingFile`, renamed over the target on Commit
// and removed when dropped before.
class TempThenRename : public PendingFile {
 public:
  TempThenRename(std::string path, std::string target, std::unique_ptr<char[]> temp, int fd)
      : path_(std::move(path)), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  ~TempThenRename() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.get());
  }

  errors::Status Write(std::string_view bytes) override {
    if (fd_ < 0) return PathError("write", path_, EBADF);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path_, errno);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return errors::Ok();
  }

  errors::Status Commit() override {
    if (fd_ < 0) return PathError("close", path_, EBADF);
    if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return PathError("close", path_, errno);
    if (::rename(temp_.get(), target_.c_str()) != 0) return PathError("rename", path_, errno);
    committed_ = true;
    return errors::Ok();
  }

 private:
  std::string path_, target_;
  std::unique_ptr<char[]> temp_;
  int fd_;
  bool committed_ = false;
};

}  // namespace

errors::Result<std::unique_ptr<PendingFile>> RealDisk::CreatePendingFile(const std::string& path,
                                                                         FileMode mode) {
  std::string target = path;
  struct stat st;
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
    }
    exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return PathError("open", path, EISDIR);
  }
  mode_t final_mode = mode.create & ~CurrentUmask() & 07777;
  if (mode.force)
    final_mode = mode.create & 07777;
  else if (exists)
    final_mode = st.st_mode & 07777;

  std::string base = target.substr(target.find_last_of('/') + 1);
  std::string tmpl = Parent(target) + "/." + base + ".tmp-XXXXXX";
  std::unique_ptr<char[]> name(new char[tmpl.size() + 1]);
  std::memcpy(name.get(), tmpl.c_str(), tmpl.size() + 1);
  int fd = ::mkostemp(name.get(), O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  auto file = std::make_unique<TempThenRename>(path, target, std::move(name), fd);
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
