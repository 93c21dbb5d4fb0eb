// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/dynamic/SharedLibrary.h"

#include "platform/dynamic/DynamicLog.h"

#include <dlfcn.h>

namespace tolka {

SharedLibrary::SharedLibrary(const char *soname, const QString &name, const QString &debianPackage) : m_name(name)
{
    // RTLD_LOCAL: nothing loaded later should bind to these symbols by
    // accident; RTLD_NOW: a missing dependency shows here, not mid-request.
    m_handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = ::dlerror();
        qCWarning(dynamicLog, "cannot load %s: %s", soname, why ? why : "unknown error");
        m_problem = QStringLiteral("%1 is not installed (Debian package %2)").arg(name, debianPackage);
        return;
    }
    qCDebug(dynamicLog, "loaded %s", soname);
}

void *SharedLibrary::address(const char *symbol)
{
    if (!m_handle)
        return nullptr;
    ::dlerror();
    // The dlerror() call before this drops older error text, so what is read below belongs to this
    // lookup.
    void *found = ::dlsym(m_handle, symbol);
    if (!found && m_problem.isEmpty()) {
        const char *why = ::dlerror();
        m_problem = QStringLiteral("the installed %1 is unusable: %2")
                        .arg(m_name, why ? QString::fromLocal8Bit(why) : QString::fromLatin1(symbol));
    }
    return found;
}

} // namespace tolka
