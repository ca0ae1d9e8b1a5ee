/*
 * Puts a launcher into the desktop's menu, and takes it out again, as two files under the user's
 * data folder: an icon and a .desktop entry. addToMenu and removeFromMenu both check the id and
 * ask userDataHome for the folder before they touch the disk, and both build the same two paths.
 * Writing goes through writeWhole, which makes the folders, fills a work file and renames it. The
 * helpers report the path and the system's reason, to which the two callers add what was being
 * attempted. Nothing is remembered between calls.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/system/menu_entry.h"
#include "app/system/own_program.h"
#include "rsync/base/error_text.h"

namespace launcher {

namespace {

std::string applicationsFolder(const std::string& dataHome) { return dataHome + "/applications"; }
std::string iconFolder(const std::string& dataHome) { return dataHome + "/icons/hicolor/256x256/apps"; }

// A value of type string: backslash and control characters escaped, and a
// leading space, which readers would drop.
std::string escapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only the first character can find out empty, so " a b" becomes "\sa b" and inner spaces
        // stay as they are.
        out += out.empty() ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of Exec, always quoted (a path may hold any reserved
// character): '"', '`', '$' and '\' take a backslash, '%' is doubled; the
// value's own escaping then doubles every backslash.
std::string execArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // A path /a$b becomes "/a\$b" here, quotes included, and "/a\\$b" once escapeValue has run;
    // /a%b becomes "/a%%b", which has no backslash to double.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escapeValue(quoted);
}

// Makes path and the folders above it, like mkdir -p.
bool makeFolders(const std::string& path, std::string& error) {
  // Starting at 1 keeps the leading '/' from being a part of its own: "/a/b" makes "/a", then
  // "/a/b" when end reaches the size.
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    std::string part = path.substr(0, end);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = part + ": " + rsync::errorText(errno);
      return false;
    }
  }
  // mkdir also answers EEXIST when a plain file has the name, so the final path is checked here.
  // stat follows links, so a link to a folder passes.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    error = path + ": não é uma pasta";
    return false;
  }
  return true;
}

// Writes contents beside path and renames it into place, so that a reader
// never sees half a file.
bool writeWhole(const std::string& folder, const std::string& name, const std::string& contents, std::string& error) {
  if (!makeFolders(folder, error)) return false;
  std::string path = folder + "/" + name;
  // In the same folder as the target, so that rename stays within one file system and can replace
  // the old file in one step.
  std::string work = folder + "/." + name + ".new";
  // O_TRUNC clears what an interrupted run may have left; O_NOFOLLOW makes the open fail when the
  // work name is a symbolic link, instead of writing where it leads.
  int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = work + ": " + rsync::errorText(errno);
    return false;
  }
  size_t done = 0;
  while (done < contents.size()) {
    // write may take fewer bytes than it was offered; done counts those taken and the loop offers
    // the rest.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is made before close and unlink, which may change errno.
      error = work + ": " + rsync::errorText(errno);
      ::close(fd);
      ::unlink(work.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that came late. The rename is then skipped, and an earlier copy
  // at path stays as it was.
  if (::close(fd) != 0 || ::rename(work.c_str(), path.c_str()) != 0) {
    error = path + ": " + rsync::errorText(errno);
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

bool removeIfThere(const std::string& path, std::string& error) {
  // A missing file counts as removed, so a removal that stopped halfway can be run again.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = path + ": " + rsync::errorText(errno);
  return false;
}

// An id names files in shared folders: nothing that leaves them.
bool validId(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

}  // namespace

MenuEntry menuEntryForThisProgram(const Identity& identity) {
  MenuEntry entry;
  entry.id = identity.id;
  entry.title = identity.title;
  entry.program = ownProgramPath();
  size_t slash = entry.program.rfind('/');
  // "/opt/x/run" gives "/opt/x" and "/run" gives "/". A path without a slash leaves folder empty,
  // which addToMenu refuses.
  if (slash != std::string::npos) entry.folder = slash == 0 ? "/" : entry.program.substr(0, slash);
  entry.iconPng = std::string(builtInIconPng());
  return entry;
}

std::string userDataHome() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over as if unset, here and for HOME; the user database is the last
  // resort.
  if (dataHome != nullptr && dataHome[0] == '/') return dataHome;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  const passwd* user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/') {
    return std::string(user->pw_dir) + "/.local/share";
  }
  return "";
}

std::string desktopEntryText(const MenuEntry& entry) {
  // Each value that varies is escaped, so a line break in the title cannot end its line and begin
  // another key.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         escapeValue(entry.title) +
         "\n"
         "Comment=Atualiza e abre o jogo\n"
         "Exec=" +
         execArgument(entry.program) +
         "\n"
         "Path=" +
         escapeValue(entry.folder) +
         "\n"
         "Icon=" +
         escapeValue(entry.id) +
         "\n"
         "Terminal=false\n"
         "Categories=Game;\n";
}

bool addToMenu(const MenuEntry& entry, std::string& error) {
  const std::string failure = "Não foi possível pôr o jogo no menu: ";
  if (!validId(entry.id)) {
    error = failure + "nome inválido \"" + entry.id + "\"";
    return false;
  }
  if (entry.program.empty() || entry.program[0] != '/' || entry.folder.empty()) {
    error = failure + "o sistema não informa onde o programa está";
    return false;
  }
  std::string dataHome = userDataHome();
  if (dataHome.empty()) {
    error = failure + "a pasta pessoal não é conhecida (HOME)";
    return false;
  }
  std::string reason;
  // The icon first: an entry never names an icon that is not there.
  if (!writeWhole(iconFolder(dataHome), entry.id + ".png", entry.iconPng, reason) ||
      !writeWhole(applicationsFolder(dataHome), entry.id + ".desktop", desktopEntryText(entry), reason)) {
    // When only the second write fails, the icon already written stays in place.
    error = failure + reason;
    return false;
  }
  return true;
}

bool removeFromMenu(const std::string& id, std::string& error) {
  const std::string failure = "Não foi possível tirar o jogo do menu: ";
  if (!validId(id)) {
    error = failure + "nome inválido \"" + id + "\"";
    return false;
  }
  std::string dataHome = userDataHome();
  if (dataHome.empty()) {
    error = failure + "a pasta pessoal não é conhecida (HOME)";
    return false;
  }
  std::string reason;
  // The entry goes first, the reverse of addToMenu, and a failure there keeps the icon: an entry
  // that remains still has its picture.
  if (!removeIfThere(applicationsFolder(dataHome) + "/" + id + ".desktop", reason) ||
      !removeIfThere(iconFolder(dataHome) + "/" + id + ".png", reason)) {
    error = failure + reason;
    return false;
  }
  return true;
}

}  // namespace launcher
