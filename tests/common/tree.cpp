/*
 * Collects names through opendir and readdir into sorted sets, either by a recursive walk that
 * extends a root-relative path at each level or from a single folder; a folder that cannot be
 * opened adds nothing.
 */
#include "tests/common/tree.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

void AddBelow(const std::string& root, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir(rel.empty() ? root.c_str() : (root + "/" + rel).c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    out->insert(r);
    struct stat st;
    // lstat describes a link itself, so a link to a folder is listed but not entered, and link
    // cycles cannot recurse.
    if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddBelow(root, r, out);
  }
  closedir(d);
}

}  // namespace

std::set<std::string> TreeBelow(const std::string& root) {
  std::set<std::string> s;
  AddBelow(root, "", &s);
  return s;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}
