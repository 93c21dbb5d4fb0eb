// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The hotkey's edges from a compositor's bindings, each a process of its
// own, put back in order: a tap whose release overtook its press is a tap,
// not a press that never ends.

#include "platform/dbus/BindingEdgeOrder.h"

#include <QTest>

using namespace tolka;
using namespace std::chrono_literals;

class BindingEdgeOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void edgesComeOutInOrder_data()
    {
        // Each arrival is "P" or "R" with its time in ms; each expected entry
        // is what that arrival passes on ("" for nothing, "PR" for a tap). A
        // release while up is passed on too; the hotkey manager ignores it.
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QStringList>("passedOn");
        QTest::newRow("in order: a hold") << QStringList{"P 0", "R 400"} << QStringList{"P", "R"};
        QTest::newRow("a tap's release overtook its press") << QStringList{"R 0", "P 15"} << QStringList{"R", "PR"};
        QTest::newRow("a double tap whose second release overtook its press")
            << QStringList{"P 0", "R 20", "R 100", "P 110"} << QStringList{"P", "R", "R", "PR"};
        QTest::newRow("a stray release long before the next press is dropped")
            << QStringList{"R 0", "P 1000", "R 1400"} << QStringList{"R", "P", "R"};
        QTest::newRow("an auto-repeating daemon's presses are one press")
            << QStringList{"P 0", "P 500", "P 530", "R 560"} << QStringList{"P", "", "", "R"};
        QTest::newRow("a release while up waits only for the next press")
            << QStringList{"R 0", "R 10", "P 20", "R 300"} << QStringList{"R", "R", "PR", "R"};
    }

    void edgesComeOutInOrder()
    {
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, passedOn);
        BindingEdgeOrder order;
        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            const QStringList parts = arrivals[i].split(QLatin1Char(' '));
            const HotkeyEdge edge = parts[0] == QLatin1String("P") ? HotkeyEdge::Pressed : HotkeyEdge::Released;
            QString out;
            for (const HotkeyEdge e : order.arrive(edge, std::chrono::milliseconds(parts[1].toInt())))
                out += e == HotkeyEdge::Pressed ? QLatin1Char('P') : QLatin1Char('R');
            QVERIFY2(out == passedOn[i],
                     qPrintable(QStringLiteral("arrival %1 (%2): passed on \"%3\", expected \"%4\"")
                                    .arg(i)
                                    .arg(arrivals[i], out, passedOn[i])));
        }
    }
};

QTEST_GUILESS_MAIN(BindingEdgeOrderTest)
#include "test_binding_edge_order.moc"
