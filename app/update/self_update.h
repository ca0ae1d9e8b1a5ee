// The launcher brings itself up to date: publishers ship it inside the
// module. A running program cannot be overwritten on Windows but may be
// renamed, so the update moves the running copy into the reserved folder
// and puts the new one in its place; when the update has ended, the new
// copy is started once instead of the game (it finds nothing to do and
// starts the game), and it removes the previous copy when it starts.
// Whenever the new copy is not the one that runs, the previous copy goes
// back in place: the launcher in the folder always starts.
#pragma once

#include <functional>
#include <string>

#include "rsync/engine/install_hook.h"
#include "rsync/fs/local_folder.h"

namespace launcher {

// Where the running copy goes; the module never touches the reserved folder.
extern const char* const kPreviousLauncherName;

struct SelfUpdate {
  // The launcher as a name of the game folder ("Launcher.exe"), "" when it
  // runs from elsewhere (then it is never replaced).
  std::string program;
  // Set by the update when a new copy is in place.
  bool replaced = false;
};

// Moves the running copy aside (to kPreviousLauncherName) before a new copy
// of self.program goes in its place, puts it back when that fails, and sets
// self.replaced when it succeeds. Once a server has replaced it, the copy at
// its name is not the running one, and the running one must stay aside: a
// hook made after that moves nothing.
class RunningProgramHook : public rsync::InstallHook {
 public:
  explicit RunningProgramHook(SelfUpdate& self) : self_(self), program_(self.replaced ? "" : self.program) {}
  bool beforeInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry) override;
  void afterInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry, bool installed) override;

 private:
  SelfUpdate& self_;
  const std::string program_;
};

// The launcher's own file name when it sits directly in folder, else "".
std::string ownNameIn(const std::string& folder);

// At start: the copy that an earlier update moved aside goes, since this
// launcher has run. What cannot be removed now (the old copy still ending)
// goes at a later start.
void removePreviousLauncher(const std::string& folder);

// How an update ended, as far as the launcher it replaced is concerned.
struct UpdateEnd {
  bool succeeded = false;       // ran to its end with every file in place
  bool contentRefused = false;  // the game must not start (signed_content.h)
  bool cancelled = false;       // the player cancelled
};

// After an update that replaced program (a name of folder, self.replaced):
// the new copy runs once, through start(path of program), only when the
// update succeeded, its content was not refused, it was not cancelled and
// the new copy can be started (canStartProgram). Otherwise, and when start
// fails, the previous copy goes back in place. True when the new copy was
// started: the caller then ends; otherwise it goes on as without an update.
bool finishSelfUpdate(rsync::LocalFolder& folder, const std::string& program, const UpdateEnd& end,
                      const std::function<bool(const std::string& path)>& start);

}  // namespace launcher
