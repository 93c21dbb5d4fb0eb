// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A private X server for one test: Xvfb on a display number it picks itself,
// with no TCP listener, stopped when the object is dropped. DISPLAY is set for
// the test process while it runs.

#include "EnvironmentOverride.h"
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tolka::test {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts the server and waits, bounded, until it accepts clients.
    // Returns an error text, or an empty string on success. The extra
    // arguments go to Xvfb ("-extension XTEST" turns XTest off).
    QString start(const QString &screen = QStringLiteral("1280x800x24"), const QStringList &extraArguments = {});
    void stop();

    // ":N".
    QString display() const { return m_display; }
    bool isRunning() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_display;
    EnvironmentOverride m_environment;
};

} // namespace tolka::test
