// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A shared library opened by its SONAME when first needed, and the functions
// resolved from it. It is never closed: the libraries loaded this way keep
// global state (libcurl's, and OpenSSL's exit handlers behind it) that must
// outlive every use, so unloading them safely is not possible.
//
// What went wrong is kept as a sentence for the user: a library that cannot
// be opened is "<name> is not installed (Debian package <package>)"; one that
// lacks a function is "the installed <name> is unusable: <why>".

#include <QString>

namespace tolka {

class SharedLibrary {
public:
    SharedLibrary(const char *soname, const QString &name, const QString &debianPackage);

    // Resolves the named function into function; on failure leaves it null
    // and records the problem (the first one only).
    template <typename Function>
    void resolve(Function &function, const char *symbol)
    {
        function = reinterpret_cast<Function>(address(symbol));
    }

    // Empty while every step so far succeeded.
    const QString &problem() const { return m_problem; }

private:
    void *address(const char *symbol);

    void *m_handle = nullptr;
    QString m_name;
    QString m_problem;
};

// The functions of a library loaded at first use, or why they are not there.
template <typename Functions>
struct Loaded {
    const Functions *functions = nullptr;
    QString problem;
};

} // namespace tolka
