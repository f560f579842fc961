// Where a file name leads, for the writers that replace a file through a
// temporary and a rename (the registry, the programs' output files): the
// rename must land on a link's target, not replace the link.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {

// The file a name leads to: symbolic links followed, also to a file that
// does not exist yet. The name itself when it is no link (or links loop).
inline std::string FollowLinks(const std::string &name) {
  std::string path = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return path;
    link[n] = 0;
    const size_t slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? std::string(link) : path.substr(0, slash + 1) + link;
  }
  return name;
}

}  // namespace platform
