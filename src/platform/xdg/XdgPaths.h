// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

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
// $XDG_RUNTIME_DIR; when unset, a directory of this user's own under the
// temporary directory, tolka-<uid>, created with mode 0700. Empty, with the
// reason in *error, when that directory is not a directory owned by this
// user and closed to others: a shared one would let another user hold
// Tolka's lock or read what Tolka keeps there.
QString xdgRuntimeDir(QString *error = nullptr);

} // namespace tolka
