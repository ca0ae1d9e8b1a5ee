#include "app/update/game_decision.h"

namespace launcher {

namespace {

// A repair asks the server again for every file: of no use when it cannot
// be reached, or when the disk, a program holding a file or the settings
// are the fault.
bool repairMayHelp(Cause cause) {
  return cause == Cause::kContentRefused || cause == Cause::kFolderNotWritable || cause == Cause::kServerFailed ||
         cause == Cause::kUnexpected;
}

// Settings that cannot be read stop the update before it touches anything.
bool mayHaveLeftHalfUpdated(Cause cause) {
  return cause == Cause::kDiskFull || cause == Cause::kFolderNotWritable || cause == Cause::kFileInUse;
}

GameDecision refused(Cause cause, const std::string& detail) {
  return GameDecision{false, cause, captionOf(cause), playerText(cause, detail), repairMayHelp(cause)};
}

}  // namespace

GameDecision decideAfterUpdate(Cause failure, const std::string& failureDetail, const std::string& contentProblem,
                               bool cancelledInWindow) {
  if (cancelledInWindow) return refused(Cause::kCancelled, "");
  if (mayHaveLeftHalfUpdated(failure)) return refused(failure, failureDetail);
  if (!contentProblem.empty()) {
    // Nothing was verified because nothing was reached: say that.
    if (isServerSide(failure) || failure == Cause::kCancelled) return refused(failure, failureDetail);
    return refused(Cause::kContentRefused, contentProblem);
  }
  GameDecision start;
  start.startGame = true;
  start.cause = failure;
  return start;
}

GameDecision missingFileDecision(Cause failure, const std::string& caption, const std::string& text) {
  if (isServerSide(failure)) return refused(failure, "");
  return GameDecision{false, Cause::kGameFileMissing, caption, text, false};
}

}  // namespace launcher
