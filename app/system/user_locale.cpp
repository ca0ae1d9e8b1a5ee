/*
 * Sets the global locale, catching std::locale's exception so that an uninstalled one does not
 * stop the launcher.
 */
#include "app/system/user_locale.h"

#include <locale>
#include <stdexcept>

namespace launcher {

void installUserLocale() {
  try {
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    std::locale::global(std::locale::classic());
  }
}

}  // namespace launcher
