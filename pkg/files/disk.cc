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

errors::Status RealDisk::WriteFile(const std::string& path, std::string_view contents,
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
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(name.get());
    return PathError(op, path, err);
  };
  if (::fchmod(fd, final_mode) != 0) return fail("chmod", errno);
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.get());
    return PathError("close", path, err);
  }
  if (::rename(name.get(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(name.get());
    return PathError("rename", path, err);
  }
  return errors::Ok();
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
