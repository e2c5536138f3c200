#pragma once

namespace wrenly {

/// Whether this run may need what the static tool does not carry, and so is handed to
/// wrenly-notifier-session before it reads or changes anything: a click (carried out through the
/// desktop), a presenter that may load the desktop or the broker module, or a user without HOME
/// (whose home only the user database's modules may know). Decided from the environment and the
/// files alone.
bool runMayNeedTheDesktop();

}  // namespace wrenly
