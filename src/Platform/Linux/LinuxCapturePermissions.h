#pragma once

#include "Recording/CaptureSources.h"

namespace murmelode {

// X11 and the sound server ask no per-application permission: every answer is
// granted and nothing is ever shown.
class LinuxCapturePermissions : public CapturePermissions {
public:
    AuthorizationStatus microphoneStatus() override { return AuthorizationStatus::authorized; }
    bool requestMicrophoneAccess() override { return true; }
    bool screenCaptureGranted() override { return true; }
    void requestScreenCaptureAccess() override {}
};

}  // namespace murmelode
