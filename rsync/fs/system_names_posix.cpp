// Linux keeps every name as written and tells names apart by case.
#include "rsync/fs/system_names.h"

namespace rsync {

bool systemKeepsName(const std::string&) { return true; }

bool namesIgnoreCase() { return false; }

std::string caseFoldedName(const std::string& name) { return name; }

}  // namespace rsync
