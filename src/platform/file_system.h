#pragma once
// File attributes and the file finder with Windows mask rules.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CFileAttributes {
  bool isDirectory = false;
  bool isHidden = false;  // the name starts with "."
  uint64_t size = 0;
  std::time_t modified = 0;
  // POSIX attributes, for file systems that record them.
  uint32_t mode = 0;  // st_mode, type bits included
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::time_t accessed = 0;
  std::time_t changed = 0;
};

// Attributes of a path (links followed); nullopt when it does not exist or cannot be reached.
std::optional<CFileAttributes> GetFileAttributes(const std::string& path);

// Windows mask rules: '*' any run, '?' one character, case-insensitive for ASCII, and "*.*"
// matches every name, with or without a dot.
bool MatchMask(std::string_view name, std::string_view mask);

struct CFindData {
  std::string name;
  CFileAttributes attributes;
};

// The entries of folder whose names match mask, "." and ".." excluded, in the order the file
// system lists them. False when the folder cannot be read.
bool FindFiles(const std::string& folder, std::string_view mask, std::vector<CFindData>* out);

// The last path component ('/' or '\' separated) and the part before it.
std::string_view BaseName(std::string_view path);
std::string_view DirName(std::string_view path);
