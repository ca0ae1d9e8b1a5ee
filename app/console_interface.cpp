// Without a display: log lines on standard output, message boxes on
// standard error, Ctrl+C cancels (and the game still starts).
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "app/display_text.h"
#include "app/user_interface.h"

namespace launcher {

namespace {

class ConsoleInterface : public UserInterface {
 public:
  void appendLine(const std::string& line) override { std::cout << displayText(line) << std::endl; }

  void show(SyncState& state) override {
    state.notifyFinished = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      done_.notify_all();
    };
  }

  void runUntilFinished() override {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_; });
  }

  void showError(const std::string& caption, const std::string& text) override {
    std::cerr << caption << ": " << text << std::endl;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<UserInterface> createConsoleInterface() { return std::make_unique<ConsoleInterface>(); }

}  // namespace launcher
