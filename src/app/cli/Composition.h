#pragma once

// Builds the one coordinator over this platform's services.

#include "app/TolkaCoordinator.h"

#include <functional>
#include <memory>

namespace tolka::cli {

// Installs the shared settings store and coordinator factories. The overlay
// factory makes the recording card on its first use.
void installSharedInstances(std::function<std::unique_ptr<OverlayPresenter>(TolkaCoordinator &)> makeOverlay);

} // namespace tolka::cli
