#pragma once

#include "Async/Observed.h"
#include "Core/Uuid.h"

#include <optional>

namespace murmelode {

// The recording the library window shows; the menu sets it before opening the
// window. Setting an equal value notifies nobody. Main thread only.
class LibrarySelection final {
public:
    static LibrarySelection& shared();

    Observed<std::optional<Uuid>> selected;
};

}  // namespace murmelode
