// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// tolka with no command: the desktop app.

namespace tolka::app {

// Runs the desktop app until it quits; returns the process exit status.
int runDesktopApp(int &argc, char **argv);

} // namespace tolka::app
