// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/x11/X11SyntheticKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace tolka {

X11SyntheticKeys::Posting::Posting(X11SyntheticKeys *keys, Display *display) : m_keys(keys), m_display(display)
{
    if (m_keys)
        m_keys->open();
}

X11SyntheticKeys::Posting::~Posting()
{
    if (m_keys)
        m_keys->close();
}

void X11SyntheticKeys::Posting::post(unsigned keycode, bool press)
{
    // Noted before the event is sent, so no reader can meet the event unmarked.
    if (m_keys)
        m_keys->note(int(keycode));
    XTestFakeKeyEvent(m_display, keycode, press ? True : False, CurrentTime);
}

std::shared_ptr<void> X11SyntheticKeys::addReader(Reader reader)
{
    auto entry = std::make_shared<Reader>(std::move(reader));
    m_readers.push_back(entry);
    // The handle points at nothing, yet its deleter still runs when the last copy goes. It holds
    // the entry weakly, leaving ownership to m_readers.
    std::weak_ptr<Reader> weak = entry;
    // The handle erases the entry when dropped; the object outlives every
    // reader, as the composition makes it first.
    return std::shared_ptr<void>(nullptr, [this, weak](void *) {
        const auto found = weak.lock();
        m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), found), m_readers.end());
    });
}

bool X11SyntheticKeys::isOwn(bool fromXTestDevice, int keycode) const
{
    return fromXTestDevice && m_open && keycode >= 0 && keycode < keycodeCount && m_keys.test(keycode);
}

void X11SyntheticKeys::open()
{
    m_open = true;
    m_keys.reset();
}

void X11SyntheticKeys::note(int keycode)
{
    if (keycode >= 0 && keycode < keycodeCount)
        m_keys.set(keycode);
}

void X11SyntheticKeys::close()
{
    // A reader may remove itself (its source being destroyed) while called.
    const auto readers = m_readers;
    for (const auto &reader : readers) {
        if (*reader)
            (*reader)();
    }
    // Cleared only after the readers have run, since isOwn() answers false from here on.
    m_open = false;
    m_keys.reset();
}

} // namespace tolka
