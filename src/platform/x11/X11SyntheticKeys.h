// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The keys Tolka posts itself through XTest (the paste keystroke and the
// release of modifiers still held), so that its own key source can tell
// them from the user's. With "Control_L" as the hotkey, the paste's Ctrl
// would otherwise look like a second tap and start a hands-free recording.
//
// XTest is also how remote-desktop servers (x11vnc) and tools such as
// xdotool type for the user, so events from XTest devices in general must
// still count. A key event is Tolka's own only when all three hold: it came
// from an XTest device, a posting of Tolka's is open, and that posting used
// the keycode. A posting stays open until every key source of this process
// has read the events the posting caused (see Posting).
//
// One object per process, shared by the paste keystroke and the key source
// on the main thread.

#include <bitset>
#include <functional>
#include <memory>
#include <vector>

typedef struct _XDisplay Display;

namespace tolka {

class X11SyntheticKeys {
public:
    // X11 keycodes are one byte.
    static constexpr int keycodeCount = 256;

    // While alive, the keys posted through it are Tolka's own. Destroy it
    // only after the posting connection has been synced (XSync): the server
    // has then made every event the posting caused, and each key source
    // reads them from its own connection before the posting closes.
    class Posting {
    public:
        // keys may be null: the keys are posted and nothing is marked.
        Posting(X11SyntheticKeys *keys, Display *display);
        ~Posting();
        Posting(const Posting &) = delete;
        Posting &operator=(const Posting &) = delete;

        // Posts one key press or release through XTest.
        void post(unsigned keycode, bool press);

    private:
        X11SyntheticKeys *m_keys;
        Display *m_display;
    };

    // What a key source does before a posting closes: read every event its
    // connection has (XSync, then handle the queue).
    using Reader = std::function<void()>;
    // Registers a reader until the returned handle is dropped.
    std::shared_ptr<void> addReader(Reader reader);

    // Whether a key event is Tolka's own.
    bool isOwn(bool fromXTestDevice, int keycode) const;

    // The posting's state, for Posting and for tests.
    void open();
    void note(int keycode);
    void close();
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
    std::bitset<keycodeCount> m_keys;
    std::vector<std::shared_ptr<Reader>> m_readers;
};

} // namespace tolka
