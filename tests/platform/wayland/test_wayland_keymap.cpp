// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the paste chord's keys are in a keymap, for layouts users have:
// built from xkeyboard-config's names as a compositor builds them, without
// one. A keysym every group has is left to the compositor's active group;
// one some group lacks goes as the key of the first group that has it.

#include "platform/wayland/WaylandKeymap.h"

#include <QTest>

#include <linux/input-event-codes.h>

using namespace tolka::wayland;

namespace {

// A Latin-1 keysym equals its character code, so 0x0076 is lower-case v; the capital on the Shift
// level is a different keysym.
constexpr uint32_t keysymV = 0x0076;
constexpr uint32_t keysymInsert = 0xff63;
constexpr uint32_t keysymControlL = 0xffe3;
constexpr uint32_t keysymCyrillicEm = 0x06cd;
// A keysym on no key of these layouts.
constexpr uint32_t keysymKatakanaA = 0x04b1;

} // namespace

// Each row of findKey_data() names layouts, one per group, and the answer expected for one keysym;
// findKey() compiles the keymap with libxkbcommon and compares. noKeymap() covers the null pointer
// apart from the table, since it needs no layout data.
class WaylandKeymapTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findKey_data()
    {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<QString>("variants");
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<bool>("inEveryGroup");
        // -1 stands for "no key", which the lookup reports as an empty optional.
        QTest::addColumn<int>("evdevCode");
        QTest::newRow("us: v") << "us"
                               << "" << uint(keysymV) << true << KEY_V;
        // The KEY_ constants name physical positions by their US legend, so Dvorak's v is expected
        // at KEY_DOT.
        QTest::newRow("us dvorak: v is on the period key") << "us"
                                                           << "dvorak" << uint(keysymV) << true << KEY_DOT;
        QTest::newRow("de: v") << "de"
                               << "" << uint(keysymV) << true << KEY_V;
        QTest::newRow("fr: v") << "fr"
                               << "" << uint(keysymV) << true << KEY_V;
        // The variants list runs parallel to the layouts: a lone comma is two empty entries, one
        // for each group.
        QTest::newRow("ru+us: v only in the second group") << "ru,us"
                                                           << "," << uint(keysymV) << false << KEY_V;
        QTest::newRow("us+ru: v only in the first group") << "us,ru"
                                                          << "," << uint(keysymV) << false << KEY_V;
        // "dvorak," gives the variant to the first group and none to ru. The ru group has no v, so
        // the code must come from group one, where v is on the period key.
        QTest::newRow("dvorak+ru: v from the first group, on its key")
            << "us,ru"
            << "dvorak," << uint(keysymV) << false << KEY_DOT;
        QTest::newRow("ru+us: Control_L everywhere") << "ru,us"
                                                     << "," << uint(keysymControlL) << true << KEY_LEFTCTRL;
        QTest::newRow("ru+us: Insert everywhere") << "ru,us"
                                                  << "," << uint(keysymInsert) << true << KEY_INSERT;
        QTest::newRow("ru+us: a Cyrillic letter on v's key") << "ru,us"
                                                             << "," << uint(keysymCyrillicEm) << false << KEY_V;
        QTest::newRow("us: a keysym no key has") << "us"
                                                 << "" << uint(keysymKatakanaA) << false << -1;
    }

    void findKey()
    {
        QFETCH(QString, layouts);
        QFETCH(QString, variants);
        QFETCH(uint, keysym);
        QFETCH(bool, inEveryGroup);
        QFETCH(int, evdevCode);
        std::unique_ptr<xkb_context, void (*)(xkb_context *)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      xkb_context_unref);
        QVERIFY(context);
        // xkb_rule_names holds bare pointers, so both byte arrays need names that outlive the
        // keymap's compilation.
        const QByteArray layout = layouts.toLatin1();
        const QByteArray variant = variants.toLatin1();
        // Under the evdev rules an XKB keycode is the kernel's code plus 8. The table holds kernel
        // codes, so KEY_V is expected as 47, not 55.
        const xkb_rule_names names{"evdev", "pc105", layout.constData(), variant.constData(), ""};
        UniqueXkbKeymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        QVERIFY2(keymap, "xkeyboard-config (Debian package xkb-data) lacks the layout");
        // "ru,us" has one comma and must give two groups. With a group missing, the inEveryGroup
        // rows would be testing a different keymap.
        QCOMPARE(xkb_keymap_num_layouts(keymap.get()), xkb_layout_index_t(layouts.count(QLatin1Char(',')) + 1));

        // The slot has the same name as the function under test and hides it here, hence the full
        // qualification.
        const KeyInKeymap found = tolka::wayland::findKey(keymap.get(), keysym);
        QCOMPARE(found.inEveryGroup, inEveryGroup);
        QCOMPARE(found.evdevCode.has_value(), evdevCode >= 0);
        if (found.evdevCode)
            QCOMPARE(int(*found.evdevCode), evdevCode);
    }

    void noKeymap()
    {
        // With no groups to look through, "in every group" could come out vacuously true; it has
        // to be false.
        const KeyInKeymap found = tolka::wayland::findKey(nullptr, keysymV);
        QVERIFY(!found.inEveryGroup);
        QVERIFY(!found.evdevCode);
    }
};

QTEST_GUILESS_MAIN(WaylandKeymapTest)
#include "test_wayland_keymap.moc"
