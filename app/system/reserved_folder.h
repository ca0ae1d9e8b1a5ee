// The launcher's own folder in the game folder: its settings, log and
// state, and the download's work and partial files. Updates never touch it.
#pragma once

namespace launcher {

inline constexpr char kReservedFolder[] = ".morvenly";

}  // namespace launcher
