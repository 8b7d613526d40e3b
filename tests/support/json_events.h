#pragma once
// The `--json` output of the command-line host as the tests read it: one JSON object a line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace orvane_test {

// The JSON objects of `--json` output, one a line.
inline std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    v.push_back(nlohmann::json::parse(line, nullptr, false));
    EXPECT_FALSE(v.back().is_discarded()) << line;
  }
  return v;
}

// True once a TrackWriteStatus with blocks written stands among the complete lines of a growing
// output; *from: where the lines not yet looked at begin.
inline bool WritingBegun(const std::string& out, size_t* from) {
  for (size_t end; (end = out.find('\n', *from)) != std::string::npos; *from = end + 1) {
    const auto j = nlohmann::json::parse(out.substr(*from, end - *from), nullptr, false);
    if (j.is_object() && j.value("event", "") == "TrackWriteStatus" && j.value("written", 0) > 0)
      return true;
  }
  return false;
}

// The event names in order, ReadingTrackFile left out and a run of TrackWriteStatus as one.
inline std::vector<std::string> EventNames(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> names;
  for (const auto& j : lines) {
    if (!j.is_object() || !j.contains("event")) continue;
    const std::string name = j["event"];
    if (name == "ReadingTrackFile") continue;
    if (!names.empty() && names.back() == name && name == "TrackWriteStatus") continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace orvane_test
