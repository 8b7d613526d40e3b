#pragma once
// The whole of a file as a string, "" when it cannot be read: for tests that look at what a
// program wrote.

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadAllText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
