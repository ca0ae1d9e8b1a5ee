// Linux only: the launcher's entry in the desktop's application menu (on
// Windows the installer makes the shortcuts).
#pragma once

#include <string>
#include <string_view>

#include "app/system/identity.h"

namespace launcher {

struct MenuEntry {
  std::string id;       // names the files: <id>.desktop, <id>.png
  std::string title;    // the entry's name
  std::string program;  // absolute path of the program the entry starts
  std::string folder;   // its working folder
  std::string iconPng;  // the icon, a 256x256 PNG's bytes
};

// The entry for this program: the identity's id and title, the running
// program's own path and folder, and the icon built into it. program is ""
// when the system does not say where the program is (addToMenu refuses it).
MenuEntry menuEntryForThisProgram(const Identity& identity);

// The PNG built into the program, made from the window's .ico at build time.
std::string_view builtInIconPng();

// Where the entry goes: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; "" when neither is known.
std::string userDataHome();

// The desktop entry's text: Name, Exec (the program's path quoted), Path,
// Icon (the id, found in the user's hicolor theme).
std::string desktopEntryText(const MenuEntry& entry);

// Writes <data home>/applications/<id>.desktop and
// <data home>/icons/hicolor/256x256/apps/<id>.png, making their folders and
// replacing earlier copies whole (each file written beside and renamed). On
// failure returns false with a message for the player in error, naming the
// path and the system's reason.
bool addToMenu(const MenuEntry& entry, std::string& error);

// Removes both files of the entry id; files already gone are not a failure.
bool removeFromMenu(const std::string& id, std::string& error);

}  // namespace launcher
