// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Every component's logging category: named tolka.<component>, Info lines
// and above printed without any rule, Debug lines off until a rule turns
// them on, and the rule the README gives ("tolka.*.debug=true") reaching
// each of them.

#include "app/composition/AppLog.h"
#include "cleanup/CleanupLog.h"
#include "dictation/DictationLog.h"
#include "hotkey/HotkeyLog.h"
#include "insertion/InsertionLog.h"
#include "platform/dbus/DBusLog.h"
#include "platform/dynamic/DynamicLog.h"
#include "platform/kde/KdeLog.h"
#include "platform/llm/LlmLog.h"
#include "platform/mutter/MutterLog.h"
#include "platform/pocketsphinx/PocketSphinxLog.h"
#include "platform/portal/PortalLog.h"
#include "platform/pulse/PulseLog.h"
#include "platform/wayland/WaylandLog.h"
#include "platform/x11/X11Log.h"
#include "platform/xdg/XdgLog.h"
#include "settings/SettingsLog.h"
#include "speech/SpeechLog.h"

#include <QScopeGuard>
#include <QSet>
#include <QTest>

using namespace tolka;

namespace {

using CategoryFunction = const QLoggingCategory &(*)();

struct Component {
    const char *name;
    CategoryFunction category;
};

const Component components[] = {
    {"tolka.app", appLog},
    {"tolka.dictation", dictationLog},
    {"tolka.settings", settingsLog},
    {"tolka.hotkey", hotkeyLog},
    {"tolka.speech", speechLog},
    {"tolka.cleanup", cleanupLog},
    {"tolka.insertion", insertionLog},
    {"tolka.platform.x11", x11Log},
    {"tolka.platform.wayland", waylandLog},
    {"tolka.platform.kde", kdeLog},
    {"tolka.platform.mutter", mutterLog},
    {"tolka.platform.portal", portalLog},
    {"tolka.platform.pulse", pulseLog},
    {"tolka.platform.pocketsphinx", pocketSphinxLog},
    {"tolka.platform.llm", llmLog},
    {"tolka.platform.xdg", xdgLog},
    {"tolka.platform.dbus", dbusLog},
    {"tolka.platform.dynamic", dynamicLog},
};

} // namespace

Q_DECLARE_METATYPE(CategoryFunction)

class LogCategoriesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A rule from the environment would override the defaults checked here.
        QVERIFY2(qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"), "run without QT_LOGGING_RULES");
    }

    void levels_data()
    {
        QTest::addColumn<CategoryFunction>("category");
        QTest::addColumn<QByteArray>("name");
        for (const Component &component : components)
            QTest::newRow(component.name) << component.category << QByteArray(component.name);
    }

    void levels()
    {
        QFETCH(CategoryFunction, category);
        QFETCH(QByteArray, name);
        const QLoggingCategory &log = category();
        QCOMPARE(QByteArray(log.categoryName()), name);
        // The same object each time: the rules set later reach what the code logs to.
        QCOMPARE(&category(), &log);

        QVERIFY(log.isCriticalEnabled());
        QVERIFY(log.isWarningEnabled());
        QVERIFY(log.isInfoEnabled());
        QVERIFY(!log.isDebugEnabled());

        auto reset = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QLoggingCategory::setFilterRules(QStringLiteral("tolka.*.debug=true"));
        QVERIFY(log.isDebugEnabled());
        QLoggingCategory::setFilterRules(QString::fromLatin1(name) + QStringLiteral(".debug=true"));
        QVERIFY(log.isDebugEnabled());
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!log.isDebugEnabled());
    }

    // A component's rule reaches that component alone.
    void namesAreDistinct()
    {
        QSet<QByteArray> names;
        for (const Component &component : components)
            names.insert(component.category().categoryName());
        QCOMPARE(names.size(), qsizetype(std::size(components)));
    }
};

QTEST_GUILESS_MAIN(LogCategoriesTest)
#include "test_log_categories.moc"
