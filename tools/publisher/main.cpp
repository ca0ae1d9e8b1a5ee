// launcher-publish: makes the publisher's signing key, signs a module's
// folder with a manifest of its entries, which the launcher checks against
// the public key compiled into it, and checks a signed folder before it is
// published.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Goes to standard output when asked for with --help, and to standard error after a misuse, so
// that a script reading the output does not get it by mistake.
const char kUsage[] =
    "usage:\n"
    "  launcher-publish keygen <private-key-file> <public-key-file>\n"
    "      makes a signing key; the private key file must not exist yet\n"
    "  launcher-publish sign <module-folder> <private-key-file> --release N\n"
    "                       [--expires-days D | --expires-at YYYY-MM-DDTHH:MM:SSZ]\n"
    "                       [--allow-links-out]\n"
    "      writes morvenly-manifest.txt, morvenly-blocks.txt and their .sig files into\n"
    "      the folder;\n"
    "      N grows with each publication, the signature holds for D days (default 30)\n"
    "      or until the given time (UTC); a link whose target is absolute or leaves\n"
    "      the module is refused, unless --allow-links-out (launchers still refuse it)\n"
    "  launcher-publish verify <module-folder> [<public-key-file>]\n"
    "      checks the folder against its signed manifest as a launcher would: the\n"
    "      signature (with the key in the file, or the key this tool was built with),\n"
    "      the expiry, and every entry; prints each difference and each link that\n"
    "      leaves the module, exits 0 only when everything matches\n"
    "  launcher-publish http-export <module-folder> <out-folder> [--check]\n"
    "      writes the signed folder as a tree any web server serves as it is: each\n"
    "      file's data and block index named by its SHA-256, then the signed files;\n"
    "      what is already there is kept (--check reads it again); refuses a folder\n"
    "      that does not match its manifest\n"
    "  launcher-publish --help | --version\n"
    "exit codes: 0 done, 1 failed (or, for verify, differences), 2 misused\n";

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], the program's own name, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // Thrown inside the try, so a missing command ends in the same handler as a UsageError raised
    // by a command: message, usage, exit code 2.
    if (args.empty()) throw publisher::UsageError("no command");
    std::string command = args[0];
    // The commands expect only the words after their name. The name was copied into command first,
    // since erasing moves the other words down: "sign", "m", "k" leaves "m", "k".
    args.erase(args.begin());
    // These two options are answered here, and words after them are ignored.
    if (command == "--help" || command == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "--version") {
      std::cout << "launcher-publish " << PUBLISHER_VERSION << "\n";
      return 0;
    }
    // A command's return value becomes the exit code unchanged, which is how verify reports
    // differences with 1 without raising anything.
    if (command == "keygen") return publisher::keygenCommand(args);
    if (command == "sign") return publisher::signCommand(args);
    if (command == "verify") return publisher::verifyCommand(args);
    if (command == "http-export") return publisher::httpExportCommand(args);
    throw publisher::UsageError("unknown command " + command);
  } catch (const publisher::UsageError& error) {
    // This handler has to stand before the one for std::exception: UsageError derives from it
    // through std::runtime_error, and the first handler that fits is taken. In the other order a
    // misuse would exit with 1 and show no usage.
    std::cerr << "launcher-publish: " << error.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& error) {
    // The command was understood but failed, so the message stands alone without the usage.
    std::cerr << "launcher-publish: " << error.what() << "\n";
    return 1;
  }
}
