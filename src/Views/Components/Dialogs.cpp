/*
 * Puts the windows' questions to the user through Qt's modal file dialogs and message boxes,
 * turning standard strings and paths into Qt's types on the way in and back on the way out. Each
 * call runs a nested event loop until the user answers, so timers and queued calls can still run
 * before it returns. A cancelled file or folder choice comes back as no value, a declined
 * confirmation as false.
 */
#include "Views/Components/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace murmelode {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Button labels treat a single & as the mark of a shortcut key, so it is doubled to show
// literally: "Save & close" is passed as "Save && close".
QString buttonText(const std::string& s) { return q(s).replace('&', QStringLiteral("&&")); }

class QtDialogs final : public Dialogs {
public:
    std::optional<std::filesystem::path> saveFile(QWidget* parent, const SaveRequest& r) override {
        // Never a relative path: Qt would start in the working directory.
        std::filesystem::path directory =
            r.directory.empty() ? std::filesystem::path(QDir::homePath().toStdString()) : r.directory;
        // The suggested name must be relative, since joining an absolute one would discard the
        // directory.
        QString start = q((directory / r.suggestedName).string());
        // For example "SubRip subtitles (*.srt)"; an empty filter lists files of every type.
        QString filter =
            r.extension.empty() ? QString() : q(r.fileTypeName) + QStringLiteral(" (*.") + q(r.extension) + ')';
        QString chosen = QFileDialog::getSaveFileName(parent, q(r.title), start, filter);
        if (chosen.isEmpty()) return std::nullopt;
        return withExtension(std::filesystem::path(chosen.toStdString()), r.extension);
    }

    std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const FolderRequest& r) override {
        QFileDialog dialog(parent, q(r.title), q(r.start.string()));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!r.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, q(r.prompt));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    }

    bool confirm(QWidget* parent, const Confirmation& c) override {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Warning);
        box.setTextFormat(Qt::PlainText);
        box.setWindowTitle(q(c.title));
        box.setText(q(c.title));
        box.setInformativeText(q(c.message));
        QPushButton* yes = box.addButton(buttonText(c.confirmText),
                                         c.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        QPushButton* no = box.addButton(buttonText(c.cancelText), QMessageBox::RejectRole);
        // Enter declines unless the user moves to the other button.
        box.setDefaultButton(no);
        box.exec();
        // Escape or closing the box counts as the reject button, hence false.
        return box.clickedButton() == yes;
    }

    void message(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox box(parent);
        box.setTextFormat(Qt::PlainText);
        box.setWindowTitle(q(title));
        box.setText(q(title));
        box.setInformativeText(q(text));
        box.addButton(QMessageBox::Ok);
        box.exec();
    }
};

}  // namespace

std::filesystem::path withExtension(const std::filesystem::path& file, const std::string& extension) {
    if (extension.empty()) return file;
    QString name = q(file.filename().string());
    // The dot is part of the comparison: with "srt", "talk.SRT" stays, "mysrt" becomes "mysrt.srt"
    // and "talk.txt" becomes "talk.txt.srt".
    if (name.endsWith('.' + q(extension), Qt::CaseInsensitive)) return file;
    return std::filesystem::path(file.string() + "." + extension);
}

std::shared_ptr<Dialogs> makeQtDialogs() { return std::make_shared<QtDialogs>(); }

}  // namespace murmelode
