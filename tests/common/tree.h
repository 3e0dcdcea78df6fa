// Listing the files a test run leaves behind.
#pragma once

#include <set>
#include <string>

// Every path below root (links listed, never followed), relative to root:
// "a", "a/b", ... Empty when root cannot be listed.
std::set<std::string> TreeBelow(const std::string& root);

// The entry names of one folder (no dot entries).
std::set<std::string> Listing(const std::string& dir);
