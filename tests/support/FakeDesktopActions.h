/*
 * Lets a test check what views ask of the desktop. Each kind of request is appended to its own
 * list, so order and repeats are kept within a kind, but the order between kinds is not.
 */
#pragma once

#include "Views/Components/DesktopActions.h"

#include <filesystem>
#include <string>
#include <vector>

namespace murmelode::test {

// Remembers each request instead of acting on it.
class FakeDesktopActions final : public DesktopActions {
public:
    std::vector<std::filesystem::path> openedFolders;
    std::vector<std::filesystem::path> revealedFiles;
    std::vector<std::string> openedUrls;
    std::vector<std::string> copiedTexts;

    void openFolder(const std::filesystem::path& folder) override { openedFolders.push_back(folder); }
    void revealFile(const std::filesystem::path& file) override { revealedFiles.push_back(file); }
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    void copyText(const std::string& text) override { copiedTexts.push_back(text); }
};

}  // namespace murmelode::test
