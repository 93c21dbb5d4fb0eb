#pragma once

// Where the hotkey manager's events come from: every change of the keyboard's
// modifier state, delivered on the main thread, as a mask laid out like the
// platform's modifier flags with functionKeyFlag set while the hotkey is down.
// A source only reports; it never grabs or consumes a key.

#include <QtGlobal>

#include <functional>

namespace tolka {

// Set in the mask while the hotkey ("fn") is down.
inline constexpr quint64 functionKeyFlag = 0x800000;

// The other bits a source may set.
namespace modifierFlags {
inline constexpr quint64 capsLock = 1u << 16;
inline constexpr quint64 shift = 1u << 17;
inline constexpr quint64 control = 1u << 18;
inline constexpr quint64 option = 1u << 19;
inline constexpr quint64 command = 1u << 20;
} // namespace modifierFlags

struct ModifierFlagsEvent {
    quint64 modifierFlags = 0;

    bool functionKeyDown() const { return modifierFlags & functionKeyFlag; }
};

class ModifierEventSource {
public:
    using Handler = std::function<void(const ModifierFlagsEvent &)>;

    // Which of the two monitors are in place: the global one sees events sent
    // to other applications, the local one those sent to this application.
    struct Monitors {
        bool global = false;
        bool local = false;
    };

    virtual ~ModifierEventSource() = default;

    // Starts delivering events to the handler on the calling (main) thread
    // until the source is destroyed. Called once. A source that cannot start
    // reports no monitors and delivers nothing.
    virtual Monitors install(Handler handler) = 0;
};

} // namespace tolka
