#pragma once

// Installs a speech model from the catalog: downloads the archive over
// HTTP(S), checks its size and SHA-256, unpacks it into a temporary
// directory beside the target and renames it into place. A failed or
// interrupted installation leaves nothing at the target: the temporary
// directory is hidden, is no locale, and is removed on every failure this
// process sees.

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
    explicit ModelInstaller(InstallerOptions options = {}) : m_options(options) {}

    // Blocks. Throws ModelInstallError.
    void install(const ModelCatalogEntry &entry, const QString &target,
                 const ModelInventory::ModelCheck &isModelDirectory) const;

private:
    void download(const ModelCatalogEntry &entry, const QString &path) const;

    InstallerOptions m_options;
};

} // namespace tolka
