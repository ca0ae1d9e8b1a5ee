// The locale that numbers in messages take.
#pragma once

namespace launcher {

// Installs the user's default locale (from the environment) as the global
// C++ and C locale, or the classic one when the environment names a locale
// that is not installed. Call it on the main thread before GTK and the
// worker start: the global locale must not change while another thread
// formats numbers or GTK reads it.
void installUserLocale();

}  // namespace launcher
