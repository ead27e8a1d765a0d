/*
 * Lists a folder tree depth first in name order and reads its files into a map keyed by path. Each
 * folder is read and sorted whole before its entries are visited, and paths are built with
 * JoinPath, so they come out cleaned. Errors travel up as values: a listing carries its status
 * beside the paths gathered before the failure.
 */
#include "pkg/basic/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace basic {
namespace {

errors::Error PathError(const std::string& op, const std::string& path, int err) {
  return errors::Error(op + " " + path + ": " + std::strerror(err));
}

struct Entry {
  std::string name;
  bool is_dir;
};

errors::Result<std::vector<Entry>> ListFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return PathError("open", folder, errno);
  std::vector<Entry> entries;
  // readdir returns null both at the end and on failure; errno tells the two apart, so it is
  // cleared first.
  errno = 0;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    // Some file systems do not report a type. lstat does not follow links, so a link to a folder
    // counts as a file here too.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  // Saved at once, because closedir may change errno.
  int err = errno;
  closedir(dir);
  if (err != 0) return PathError("readdirent", folder, err);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

errors::Result<std::string> ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : (name.empty() ? dir : dir + "/" + name);
  if (joined.empty()) return "";
  bool rooted = joined.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A ".." removes the part before it, is kept when there is none, and is dropped at the root:
  // "a/b/../c" gives "a/c", "../x" stays, "/../x" gives "/x".
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string part = joined.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

DirListing RecurseThroughDir(const std::string& folder) {
  DirListing listing;
  auto entries = ListFolder(folder);
  if (!entries) {
    listing.status = entries.error();
    return listing;
  }
  for (const Entry& e : *entries) {
    std::string path = JoinPath(folder, e.name);
    if (!e.is_dir) {
      listing.paths.push_back(path);
      continue;
    }
    DirListing sub = RecurseThroughDir(path);
    // Paths from the failed subfolder are discarded; those gathered before it stay in the listing.
    if (!sub.status) {
      listing.status = sub.status;
      return listing;
    }
    listing.paths.insert(listing.paths.end(), sub.paths.begin(), sub.paths.end());
  }
  return listing;
}

errors::Status ReadAllFilesAndPutInMap(const std::string& folder,
                                       std::map<std::string, std::string>& files) {
  // The walk finishes before any file is read, so a folder that cannot be listed leaves `files`
  // untouched. A failed read keeps the files already stored.
  DirListing listing = RecurseThroughDir(folder);
  if (!listing.status) return listing.status;
  for (const std::string& path : listing.paths) {
    auto text = ReadWhole(path);
    if (!text) return text.error();
    files[path] = std::move(*text);
  }
  return errors::Ok();
}

}  // namespace basic
