// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Connects every property-change signal of a source object to one signal of
// a view model, so the view re-reads its derived values after any change of
// what it shows, as it would redraw.

#include <QObject>

namespace tolka {

void relayPropertyChanges(QObject &source, QObject &viewModel, const char *signalSignature = "changed()");

} // namespace tolka
