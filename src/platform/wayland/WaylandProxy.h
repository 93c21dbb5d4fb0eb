// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Owning handles for Wayland protocol objects. Each proxy is destroyed with
// its interface's own destructor request (which tells the compositor) or,
// for interfaces without one, the plain proxy destroy the scanner generates.
// The scanner's functions are static inline, so each interface's deleter is
// spelled out once, by TOLKA_WAYLAND_PROXY in the header that owns it.

#include <memory>

namespace tolka::wayland {

template <typename T>
struct ProxyDeleter;

template <typename T>
using Proxy = std::unique_ptr<T, ProxyDeleter<T>>;

} // namespace tolka::wayland

// At namespace scope, after the interface's generated header.
#define TOLKA_WAYLAND_PROXY(Type, destroy) \
    template <> \
    struct tolka::wayland::ProxyDeleter<Type> { \
        void operator()(Type *proxy) const \
        { \
            if (proxy) \
                destroy(proxy); \
        } \
    };
