#pragma once

// The XDG base directories, read from the environment each call so tests can
// point them at temporary directories.

#include <QString>

namespace tolka {

// $XDG_CONFIG_HOME, or ~/.config.
QString xdgConfigHome();
// $XDG_DATA_HOME, or ~/.local/share.
QString xdgDataHome();
// $XDG_STATE_HOME, or ~/.local/state.
QString xdgStateHome();
// $XDG_CACHE_HOME, or ~/.cache.
QString xdgCacheHome();
// $XDG_RUNTIME_DIR, or the temporary directory when unset.
QString xdgRuntimeDir();

} // namespace tolka
