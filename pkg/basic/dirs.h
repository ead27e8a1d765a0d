// Reading whole folder trees.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/errors/error.h"

namespace basic {

/// The files below `folder`, depth first: each folder's entries in name
/// order, a sub-folder's files in its place; folders themselves are not
/// listed, and symbolic links count as files. Each path is `folder` joined
/// with the names below it, cleaned ("a/./b" -> "a/b").
///
/// A folder that cannot be listed gives an empty list and its error; when a
/// sub-folder fails, the paths gathered so far at that level come back with
/// the error.
struct DirListing {
  std::vector<std::string> paths;
  errors::Status status;
};
DirListing RecurseThroughDir(const std::string& folder);

/// Stores the text of every file below `folder` in `files` under its path
/// (as RecurseThroughDir gives it). A listing failure stores nothing; the
/// first file that cannot be read stops the walk (what was stored stays).
errors::Status ReadAllFilesAndPutInMap(const std::string& folder,
                                       std::map<std::string, std::string>& files);

/// Joins and cleans paths lexically, as "a/b/../c" -> "a/c".
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace basic
