// Without a display: log lines on standard output, message boxes on
// standard error (on Windows without a console, real message boxes), Ctrl+C cancels (and the game still starts). The
// main thread writes what the worker queued, a few times a second, in large writes. On a terminal the progress is one
// line that changes in place under the log; on a pipe or a file it is a line of its own at most once a second.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/log/display_text.h"
#include "app/ui/terminal.h"
#include "app/ui/user_interface.h"
#include "app/update/transfer_progress.h"

namespace launcher {

namespace {

// A progress line longer than this would wrap, and "\r" would then leave
// its first part behind.
const size_t kTerminalColumns = 79;

// The first columns characters of a UTF-8 text.
std::string firstColumns(const std::string& text, size_t columns) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && ++count > columns) return text.substr(0, at);
  }
  return text;
}

size_t columnsOf(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// "[ 45%] data.qar - 12,3 MB de 1,5 GB - 8,2 MB/s - cerca de 3 min".
std::string progressLine(const ProgressView& view) {
  if (view.fraction < 0) return view.heading;
  char percent[16];
  std::snprintf(percent, sizeof percent, "[%3d%%] ", static_cast<int>(view.fraction * 100));
  std::string line = percent;
  if (!view.heading.empty()) line += view.heading + " - ";
  return line + view.detail;
}

class ConsoleInterface : public UserInterface {
 public:
  ConsoleInterface() : terminal_(standardOutputIsTerminal()) {
    // Whole batches go out in one write, also on a terminal.
    std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
  }

  void show(UpdateState& state) override {
    state_ = &state;
    state.notifyFinished = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      done_.notify_all();
    };
  }

  void runUntilFinished() override {
    auto interval = std::chrono::milliseconds(kRefreshMilliseconds);
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
      bool finished = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        finished = done_.wait_for(lock, interval, [this] { return finished_; });
      }
      // The worker has queued its last line before it said it finished; the
      // progress has had its say then.
      if (finished) drawProgress("");
      writeLines(lines_.takeAll());
      if (finished) break;
      auto now = std::chrono::steady_clock::now();
      ProgressView view = display_.update(state_->progress.snapshot(), now);
      if (terminal_) {
        drawProgress(progressLine(view));
      } else if (view.fraction >= 0 && now - lastProgress >= std::chrono::seconds(1)) {
        std::string line = progressLine(view);
        if (line != lastLine_) std::fputs((displayText(line, LineBreaks::kAsSpaces) + "\n").c_str(), stdout);
        lastLine_ = line;
        lastProgress = now;
      }
      std::fflush(stdout);
    }
    std::fflush(stdout);
  }

  // On Windows without a console (the window could not be made), a
  // message box.
  void showError(const std::string& caption, const std::string& text) override {
    std::fflush(stdout);
    writeToConsole(displayText(caption) + ": " + displayText(text) + "\n", true);
  }

  bool confirm(const std::string& caption, const std::string& question) override {
    return confirmWithoutWindow(caption, question);
  }

  FailureChoice showFailure(const std::string& caption, const std::string& text, const std::string&, bool) override {
    showError(caption, text);
    return FailureChoice::kClose;
  }

 private:
  void writeLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string progress = shownProgress_;
    drawProgress("");
    for (const std::string& line : lines) {
      std::string text = displayText(line);
      text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    drawProgress(progress);
  }

  // On a terminal: the progress line in place of the one shown, which the
  // cursor stays on; "" clears it.
  void drawProgress(const std::string& line) {
    if (!terminal_) return;
    std::string text = firstColumns(displayText(line, LineBreaks::kAsSpaces), kTerminalColumns);
    if (text == shownProgress_) return;
    size_t columns = columnsOf(text), previous = columnsOf(shownProgress_);
    std::string out = "\r" + text;
    if (previous > columns) out += std::string(previous - columns, ' ') + "\r" + text;
    std::fputs(out.c_str(), stdout);
    shownProgress_ = text;
  }

  const bool terminal_;
  UpdateState* state_ = nullptr;
  ProgressDisplay display_;
  std::string shownProgress_;
  std::string lastLine_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<UserInterface> createConsoleInterface() { return std::make_unique<ConsoleInterface>(); }

}  // namespace launcher
