#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace murmelode {

// What the windows ask of the desktop. Calls return at once; failures are
// dropped without a message (the windows' own convention). Main thread.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    // Opens the folder in the file manager.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
    // Shows the file selected in its folder; where the file manager cannot, opens the folder.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // Opens an http(s) page in the browser; other schemes are refused.
    virtual void openUrl(const std::string& url) = 0;
    // Puts plain text on the clipboard.
    virtual void copyText(const std::string& text) = 0;
};

// The desktop's own: xdg-open through QDesktopServices, org.freedesktop.FileManager1
// ShowItems on the session bus (asynchronous), the Qt clipboard.
std::shared_ptr<DesktopActions> makeLinuxDesktopActions();

// Whether openUrl accepts `url`: an absolute http or https address.
bool isWebAddress(const std::string& url);

}  // namespace murmelode
