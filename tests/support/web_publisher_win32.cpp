// Under Wine the publisher's tool runs on the Linux side, where it is
// built: the daemon broker (daemon_broker.cpp) keeps the key pair and runs
// it on the Linux paths of the test's folders.
#include "tests/support/web_publisher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/loopback_listener.h"
#include "tests/support/test_util.h"

namespace testing_util {

namespace {

std::string readLine(intptr_t broker) {
  std::string line;
  char byte = 0;
  while (receiveSome(broker, &byte, 1) == 1 && byte != '\n') line += byte;
  return line;
}

}  // namespace

struct WebPublisher::Tool {
  intptr_t broker = -1;
};

WebPublisher::WebPublisher() : tool_(new Tool) {
  startSockets();
  const char* port = std::getenv("LAUNCHER_DAEMON_BROKER_PORT");
  tool_->broker = port != nullptr ? connectLoopback(std::atoi(port)) : -1;
  EXPECT_NE(tool_->broker, -1) << "no daemon broker";
  if (tool_->broker == -1) return;
  std::string ask = "publisher\n";
  sendAll(tool_->broker, ask.data(), static_cast<int>(ask.size()));
  EXPECT_TRUE(signing::parsePublicKey(readLine(tool_->broker), publicKey_));
}

WebPublisher::~WebPublisher() {
  if (tool_->broker != -1) closeSocket(tool_->broker);
  delete tool_;
}

std::string WebPublisher::publish(const std::string& module, int64_t release, const std::string& out) {
  if (tool_->broker == -1) return "no daemon broker";
  std::string line = "publish " + std::to_string(release) + " " + linuxPath(module) + "\t" + linuxPath(out) + "\n";
  sendAll(tool_->broker, line.data(), static_cast<int>(line.size()));
  std::string answer = readLine(tool_->broker);
  return answer == "ok" ? "" : answer;
}

}  // namespace testing_util
