/*
 * Signs a module and exports it by running the publisher's tool twice, with one key pair that
 * lives as long as the object.
 */
#include "tests/support/web_publisher.h"

#include "tests/support/publisher_tool.h"

namespace testing_util {

struct WebPublisher::Tool {
  PublisherKeys keys{PUBLISHER_BINARY};
};

WebPublisher::WebPublisher() : tool_(new Tool) { publicKey_ = tool_->keys.publicKey(); }

WebPublisher::~WebPublisher() { delete tool_; }

std::string WebPublisher::publish(const std::string& module, int64_t release, const std::string& out) {
  ToolRun sign = tool_->keys.run({"sign", module, tool_->keys.privateKey(), "--release", std::to_string(release)});
  // A failed signing ends here, so an unsigned module is not exported; the prefix tells which step
  // failed.
  if (sign.status != 0) return "sign: " + sign.err;
  ToolRun exported = tool_->keys.run({"http-export", module, out});
  if (exported.status != 0) return "http-export: " + exported.err;
  return "";
}

}  // namespace testing_util
