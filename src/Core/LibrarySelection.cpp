/*
 * Creates the process-wide selection on the first call to shared.
 */
#include "Core/LibrarySelection.h"

namespace murmelode {

LibrarySelection& LibrarySelection::shared() {
    static LibrarySelection instance;
    return instance;
}

}  // namespace murmelode
