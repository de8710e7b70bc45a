// What the tests that run the velmo command share: quoting for the shell, reading back what a
// run wrote, and the result of a run.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmo::testing {

struct RunResult {
  int exitCode = -1;
  std::string err;
  std::string out;  // standard output, where a test catches it
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One word for the shell (test paths hold no single quote).
inline std::string Quoted(const std::string& word) { return "'" + word + "'"; }

}  // namespace velmo::testing
