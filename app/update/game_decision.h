// Whether the game starts once the update has ended, and what the player
// reads when it does not. The game starts on a sound folder only: never
// after a cancel in the window, never on a folder a local failure (the
// disk, the folder, a file another program held) may have left
// half-updated, never on
// content the publisher's key does not vouch for. A server that cannot be
// reached leaves the folder as it was: the game starts from it.
#pragma once

#include <string>

#include "app/update/failure_cause.h"

namespace launcher {

struct GameDecision {
  bool startGame = false;
  // Why the game does not start (or, when it starts, how the update ended).
  Cause cause = Cause::kNone;
  // For the player when the game does not start.
  std::string caption;
  std::string text;
  // "Verificar e reparar" may help.
  bool offerRepair = false;
};

// failure and failureDetail as the worker left them (update_state.h);
// contentProblem, with the publisher's key, why the content may not start.
GameDecision decideAfterUpdate(Cause failure, const std::string& failureDetail, const std::string& contentProblem,
                               bool cancelledInWindow);

// When the update failed on the servers' side and a file the game needs is
// missing, the servers are the reason to give, not the missing file.
GameDecision missingFileDecision(Cause failure, const std::string& caption, const std::string& text);

}  // namespace launcher
