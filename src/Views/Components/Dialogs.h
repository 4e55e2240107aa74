#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace murmelode {

// The questions the windows put to the user, each answered before it returns
// (window-modal over `parent`, which may be null). Tests answer them with
// FakeDialogs. All texts are shown as plain text. Main thread.
class Dialogs {
public:
    struct SaveRequest {
        std::string title;
        std::string suggestedName;        // "Weekly sync.srt"
        std::filesystem::path directory;  // where it starts; empty: the home folder
        std::string fileTypeName;         // "SubRip subtitles"
        std::string extension;            // without the dot: "srt"; empty: any
    };
    struct FolderRequest {
        std::string title;
        std::string prompt;  // the choose button's text
        std::filesystem::path start;
    };
    struct Confirmation {
        std::string title;
        std::string message;
        std::string confirmText;
        std::string cancelText = "Cancel";
        bool destructive = false;  // the confirm button is drawn as destructive
    };

    virtual ~Dialogs() = default;
    // The chosen file, with the extension added when missing; none when cancelled.
    virtual std::optional<std::filesystem::path> saveFile(QWidget* parent, const SaveRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const FolderRequest& request) = 0;
    // True when the user confirmed.
    virtual bool confirm(QWidget* parent, const Confirmation& confirmation) = 0;
    virtual void message(QWidget* parent, const std::string& title, const std::string& text) = 0;
};

// Qt's file dialogs and message boxes.
std::shared_ptr<Dialogs> makeQtDialogs();

// `file` with ".`extension`" added unless it already ends so (case-insensitive).
std::filesystem::path withExtension(const std::filesystem::path& file, const std::string& extension);

}  // namespace murmelode
