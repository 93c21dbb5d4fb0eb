// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The floating card shown while a dictation runs, as the coordinator drives it.

namespace tolka {

class OverlayPresenter {
public:
    virtual ~OverlayPresenter() = default;
    // Creates the card on first use, places it on the screen under the
    // pointer and raises it without taking the focus.
    virtual void show() = 0;
    // Takes the card off the screen if it exists.
    virtual void hide() = 0;
};

} // namespace tolka
