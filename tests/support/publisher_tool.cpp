/*
 * Runs the publisher binary as a child process and hands back its exit code and output.
 * PublisherKeys builds on this: its constructor runs keygen once, and later runs share the same
 * folder, each overwriting the stdout and stderr files of the one before.
 */
#include "tests/support/publisher_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace testing_util {

ToolRun runPublisher(const std::string& binary, const std::string& scratch, const std::vector<std::string>& args) {
  const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
  pid_t child = fork();
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended.
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
}

PublisherKeys::PublisherKeys(std::string binary) : binary_(std::move(binary)) {
  ToolRun made = run({"keygen", privateKey(), folder_ / "key.pub"});
  EXPECT_EQ(made.status, 0) << made.err;
  std::string line = readFile(folder_ / "key.pub");
  EXPECT_TRUE(signing::parsePublicKey(line.substr(0, line.find('\n')), publicKey_));
}

}  // namespace testing_util
