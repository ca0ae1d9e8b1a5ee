// launcher-publish's sign and http-export for the tests of updates from
// web servers, with a key pair of the publisher's own: run here on Linux,
// and under Wine by the daemon broker on the Linux side, where the tool
// is built.
#pragma once

#include <cstdint>
#include <string>

#include "signing/signature.h"

namespace testing_util {

class WebPublisher {
 public:
  // Makes the key pair; a failure of the test when it cannot.
  WebPublisher();
  ~WebPublisher();
  WebPublisher(const WebPublisher&) = delete;
  WebPublisher& operator=(const WebPublisher&) = delete;

  const signing::PublicKey& publicKey() const { return publicKey_; }

  // Signs module as release and exports it into out; "" when both went
  // through, else what the tool said.
  std::string publish(const std::string& module, int64_t release, const std::string& out);

 private:
  struct Tool;
  Tool* tool_;
  signing::PublicKey publicKey_{};
};

}  // namespace testing_util
