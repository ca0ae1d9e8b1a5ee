/*
 * Swaps the launcher's file by moving it within the game folder, with kPreviousLauncherName as the
 * parking place. ownNameIn finds the name to watch for, RunningProgramHook does the swap around
 * the install of that entry, and finishSelfUpdate either starts the new copy or moves the old one
 * back. removePreviousLauncher deletes the parked copy, so it must not run while that copy may
 * still be wanted back.
 */
#include "app/update/self_update.h"

#include "app/system/own_program.h"
#include "rsync/fs/file.h"
#include "rsync/fs/local_folder.h"
#include "rsync/fs/system_names.h"

namespace launcher {

const char* const kPreviousLauncherName = ".morvenly/previous-launcher";

bool RunningProgramHook::beforeInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry) {
  if (program_.empty() || entry.name != program_) return false;
  rsync::EntryInfo info;
  // Nothing is moved when the name is missing or is not a regular file.
  if (folder.inspect(entry.name, info) != rsync::Lookup::kFound || !info.isRegular()) return false;
  return folder.replace(entry.name, kPreviousLauncherName);
}

void RunningProgramHook::afterInstall(rsync::LocalFolder& folder, const rsync::FileEntry& entry, bool installed) {
  if (installed) {
    self_.replaced = true;
  } else {
    folder.replace(kPreviousLauncherName, entry.name);  // the running copy stays the program
  }
}

std::string ownNameIn(const std::string& folder) {
  std::string path = ownProgramPath();
  size_t slash = path.rfind('/');
  if (folder.empty() || slash == std::string::npos) return "";
  std::string directory = path.substr(0, slash);
  // One trailing slash is dropped, since directory has none: for a program at
  // /games/m/Launcher.exe, both /games/m and /games/m/ give Launcher.exe.
  std::string wanted = folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
  if (rsync::caseFoldedName(directory) != rsync::caseFoldedName(wanted)) return "";
  return path.substr(slash + 1);
}

void removePreviousLauncher(const std::string& folder) {
  if (folder.empty()) return;
  std::unique_ptr<rsync::LocalFolder> local = rsync::openLocalFolder(folder);
  rsync::EntryInfo info;
  if (local && local->inspect(kPreviousLauncherName, info) == rsync::Lookup::kFound) {
    local->remove(kPreviousLauncherName, false);
  }
}

bool finishSelfUpdate(rsync::LocalFolder& folder, const std::string& program, const UpdateEnd& end,
                      const std::function<bool(const std::string& path)>& start) {
  std::string path = folder.displayPath(program);
  bool runNew = end.succeeded && !end.contentRefused && !end.cancelled && canStartProgram(path);
  // start is called only when runNew holds; if it returns false, control falls through to the move
  // back.
  if (runNew && start(path)) return true;
  folder.replace(kPreviousLauncherName, program);
  return false;
}

}  // namespace launcher
