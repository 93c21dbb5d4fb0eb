// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The Material Icons font the views draw their symbols with, loaded once from
// the Debian package at start-up.

#include <QColor>
#include <QIcon>
#include <QString>

#include <optional>

namespace tolka {

// Loads the font and returns its family, or a message that says which
// package to install.
std::optional<QString> loadIconFont(QString *error);

// The family loadIconFont() loaded; empty before.
QString iconFontFamily();

// The Material icon's glyph drawn in the colour, as an icon of the given
// size in device-independent pixels; for the tray, which wants an image.
QIcon symbolIcon(const QString &name, const QColor &color, int size);

// The glyph filled light and traced with a dark line, for a tray that does
// not say its panel's colour: it reads on a dark panel and on a light one.
QIcon outlinedSymbolIcon(const QString &name, int size);

} // namespace tolka
