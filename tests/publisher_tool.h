// launcher-publish run as a program by the tests (Linux).
#pragma once

#include <string>
#include <vector>

namespace testing_util {

struct ToolRun {
  int status;
  std::string out, err;
};

// binary with these arguments, its output kept in files of scratch; its
// exit code (-1 when it did not exit) and output.
ToolRun runPublisher(const std::string& binary, const std::string& scratch, const std::vector<std::string>& args);

}  // namespace testing_util
