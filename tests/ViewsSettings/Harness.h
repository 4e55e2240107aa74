#pragma once

// The controller over fakes, in virtual time, shared with the controller's own tests.
#include "support/ControllerHarness.h"
