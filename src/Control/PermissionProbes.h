#pragma once

namespace murmelode {

// What the platform says about each thing this program may do. The service
// probes talk to the sound server, the X server or the session bus and may block
// for a while: they are called off the main thread, from more than one thread
// at a time when refreshes overlap. The quick
// check is a look at installed files, made on the main thread.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;

    // A sound server answers and offers a capture source that is not a monitor.
    virtual bool microphoneAvailable() = 0;
    // A display whose windows and screens can be recorded can be opened.
    virtual bool screenCaptureAvailable() = 0;
    // Other applications' user interfaces can be read.
    virtual bool accessibilityEnabled() = 0;
    // Something shows notifications.
    virtual bool notificationServerAvailable() = 0;
    // Asks the desktop to let this program read other applications' user interface.
    virtual void enableAccessibility() = 0;

    // The on-device speech model is installed. Quick; main thread.
    virtual bool speechModelInstalled() = 0;
};

}  // namespace murmelode
