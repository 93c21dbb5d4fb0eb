// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Change notification, the process locale, and the failure messages.

#include "core/Failure.h"
#include "core/Logging.h"
#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"

#include "MemorySettingsStore.h"

#include <QTest>

using namespace tolka;

// Checks that settings changes reach subscribers in a fixed order and stop when a subscription
// ends, that a locale name is derived from environment variables, and that exceptions and log
// arguments turn into the right text. The settings tests count or record callbacks and compare the
// tally after a few setter calls. The locale test builds its own environment object, whereas the
// logging test changes the real process environment and clears it again.
class ObservableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void thePropertySignalThenChangedFireAfterTheStore()
    {
        TolkaSettings settings(std::make_unique<test::MemorySettingsStore>());
        QStringList order;
        // This subscription is made before the connect below, yet its entry is expected second, so
        // the order does not come from the order of connecting. Both callbacks read the setting
        // back, and the 1 they record shows that the new value is already stored when they run.
        auto subscription =
            subscribe(settings, [&] { order << QStringLiteral("changed %1").arg(settings.conciseTextEnabled()); });
        connect(&settings, &TolkaSettings::conciseTextEnabledChanged,
                [&] { order << QStringLiteral("concise %1").arg(settings.conciseTextEnabled()); });
        settings.setConciseTextEnabled(true);
        settings.setConciseTextEnabled(true); // equal value: still announced
        QCOMPARE(order, (QStringList{"concise 1", "changed 1", "concise 1", "changed 1"}));
    }

    void releasedSubscriptionReceivesNothing()
    {
        TolkaSettings settings(std::make_unique<test::MemorySettingsStore>());
        int calls = 0;
        {
            // The subscription lives as long as this object. Leaving the block ends it, so the
            // later setAutostart(false) adds nothing and the count stays at 1.
            auto subscription = subscribe(settings, [&] { ++calls; });
            settings.setAutostart(true);
        }
        settings.setAutostart(false);
        QCOMPARE(calls, 1);

        auto moved = subscribe(settings, [&] { ++calls; });
        // Moving hands the subscription over without ending or doubling it: the next change is
        // counted once, which makes 2, and the change after cancel() is not counted.
        Subscription holder = std::move(moved);
        settings.setAutostart(true);
        holder.cancel();
        settings.setAutostart(true);
        QCOMPARE(calls, 2);
    }

    void localeIdentifier_data()
    {
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("LANG with codeset") << ""
                                           << ""
                                           << "de_DE.UTF-8"
                                           << "de_DE";
        QTest::newRow("LC_MESSAGES wins over LANG") << ""
                                                    << "fr_FR.UTF-8"
                                                    << "de_DE.UTF-8"
                                                    << "fr_FR";
        QTest::newRow("LC_ALL wins over all") << "sv_SE.UTF-8"
                                              << "fr_FR"
                                              << "de_DE"
                                              << "sv_SE";
        // Both the codeset after the dot and the modifier after the at sign are cut, leaving
        // language and territory.
        QTest::newRow("modifier dropped") << ""
                                          << ""
                                          << "ca_ES.UTF-8@valencia"
                                          << "ca_ES";
        QTest::newRow("C locale is English") << "C"
                                             << ""
                                             << ""
                                             << "en_US";
        QTest::newRow("C.UTF-8 is English") << ""
                                            << ""
                                            << "C.UTF-8"
                                            << "en_US";
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << ""
                                     << "en_US";
    }

    void localeIdentifier()
    {
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        // A default-constructed environment is empty, so the locale of the machine running the
        // test cannot leak in. Empty columns are not inserted, which makes them unset variables,
        // not variables set to nothing.
        QProcessEnvironment environment;
        if (!lcAll.isEmpty())
            environment.insert("LC_ALL", lcAll);
        if (!lcMessages.isEmpty())
            environment.insert("LC_MESSAGES", lcMessages);
        if (!lang.isEmpty())
            environment.insert("LANG", lang);
        QTEST(localeIdentifierFromEnvironment(environment), "identifier");
    }

    void userMessageOfAnyThrownValue()
    {
        QCOMPARE(userMessage(std::make_exception_ptr(Failure("Nothing to insert."))),
                 QStringLiteral("Nothing to insert."));
        QCOMPARE(userMessage(std::make_exception_ptr(std::runtime_error("disk full"))), QStringLiteral("disk full"));
        // An int has no what() to quote, so a fixed text takes its place.
        QCOMPARE(userMessage(std::make_exception_ptr(42)), QStringLiteral("Unknown error"));
    }

    void privacyOfLogArguments()
    {
        // Cleared first in case the caller's shell has set it. The answer changes between the two
        // calls, so privateArg must look at the variable anew and not keep its first reading.
        qunsetenv("TOLKA_LOG_PRIVATE");
        QCOMPARE(privateArg("my words"), QStringLiteral("<private>"));
        qputenv("TOLKA_LOG_PRIVATE", "1");
        QCOMPARE(privateArg("my words"), QStringLiteral("my words"));
        qunsetenv("TOLKA_LOG_PRIVATE");
    }
};

QTEST_GUILESS_MAIN(ObservableTest)
#include "test_observable.moc"
