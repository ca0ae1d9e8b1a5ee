// launcher-publish run as a program by the tests (Linux).
#pragma once

#include <string>
#include <vector>

#include "signing/signature.h"
#include "tests/support/test_util.h"

namespace testing_util {

struct ToolRun {
  int status;
  std::string out, err;
};

// binary with these arguments, its output kept in files of scratch; its
// exit code (-1 when it did not exit) and output.
ToolRun runPublisher(const std::string& binary, const std::string& scratch, const std::vector<std::string>& args);

// A key pair made once with binary's keygen in a scratch folder of its own
// (a failure of the test when it cannot be made), and the tool run there.
class PublisherKeys {
 public:
  explicit PublisherKeys(std::string binary);
  ToolRun run(const std::vector<std::string>& args) const { return runPublisher(binary_, folder_.path(), args); }
  std::string privateKey() const { return folder_ / "key.pem"; }
  const signing::PublicKey& publicKey() const { return publicKey_; }

 private:
  std::string binary_;
  ScopedTempDir folder_;
  signing::PublicKey publicKey_{};
};

}  // namespace testing_util
