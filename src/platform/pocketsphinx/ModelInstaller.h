// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Installs a speech model from the catalog: downloads the archive over
// HTTP(S), checks its size and SHA-256, unpacks it (plain files and
// directories only, within a size cap) into a temporary directory beside the
// target and renames it into place. Whatever was at the target moves aside
// to a dated backup (<target>.backup-<date>-<time>) and is never deleted.
// A failed installation leaves nothing at the target: the temporary
// directory is hidden, is no locale, and is removed on every failure this
// process sees; one left by a process that was killed is removed by the
// next installation or start.

#include "core/Failure.h"
#include "speech/ModelInventory.h"

#include <chrono>

namespace tolka {

class ModelInstallError : public Failure {
public:
    using Failure::Failure;
};

struct InstallerOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    // A transfer that moves no data for this long is given up.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
};

class ModelInstaller {
public:
    explicit ModelInstaller(InstallerOptions options = {}) : m_options(options) { }

    // Blocks. Throws ModelInstallError.
    void install(const ModelCatalogEntry &entry, const QString &target,
                 const ModelInventory::ModelCheck &isModelDirectory) const;

    // Removes the temporary directories of installations whose process is
    // gone.
    static void removeStaleStaging(const QString &modelsRoot);

private:
    static QString backupPath(const QString &target);
    void download(const ModelCatalogEntry &entry, const QString &path) const;

    InstallerOptions m_options;
};

} // namespace tolka
