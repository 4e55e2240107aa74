/*
 * Builds the Google Drive page once in its constructor and leaves the rest to bindings: changed
 * settings and model values are written into the widgets, while clicks and entered text go to the
 * settings, the pane model or the desktop services. The model works out the accounts, the resolved
 * Drive root and whether copying is possible; the widget only displays the answers. Showing and
 * hiding the page is passed on to the model, and so is the folder dialog's answer.
 */
#include "Views/Settings/DriveSettings.h"

#include "Control/DriveSync.h"
#include "Core/AppSettings.h"
#include "Views/Components/Text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

using namespace settings;

DriveSettings::DriveSettings(std::shared_ptr<AppController> app, ViewServices services, std::filesystem::path home,
                             QWidget* parent)
    : QWidget(parent), app_(app), services_(std::move(services)), model_(app, std::move(home)) {
    AppSettings& s = app_->settings();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm;
    outer->addWidget(form);

    // Sync
    auto* sync = form->addSection("Sync");
    auto* enabled = makeToggle("Copy recordings to Google Drive automatically", "driveSyncToggle");
    sync->addRow(enabled);
    bindToggle(enabled, s.driveSyncEnabled);

    // This row and `notFound` below are both built now, one after the other in the section; the
    // binding on the resolved root at the end shows exactly one of them.
    auto [found, foundLayout] = sync->addHorizontalRow();
    found->setObjectName(QStringLiteral("driveFound"));
    foundLayout->addWidget(new SymbolView("checkmark.circle.fill", 18, Style::color(SystemColor::green)), 0,
                           Qt::AlignVCenter);
    auto* foundTexts = new QVBoxLayout;
    foundTexts->setSpacing(1);
    foundTexts->addWidget(makePlainLabel("Google Drive found", TextStyle::body, SystemColor::primary));
    auto* foundPath = new ElidedLabel;
    foundPath->setObjectName(QStringLiteral("driveFoundPath"));
    foundPath->setFont(Style::font(TextStyle::caption));
    setLabelColor(foundPath, Style::color(SystemColor::secondary));
    foundTexts->addWidget(foundPath);
    foundLayout->addLayout(foundTexts, 1);

    auto* notFound = new QWidget;
    notFound->setObjectName(QStringLiteral("driveNotFound"));
    auto* notFoundLayout = new QVBoxLayout(notFound);
    notFoundLayout->setContentsMargins(0, 6, 0, 6);
    notFoundLayout->setSpacing(8);
    auto* warning = new SymbolLabel("driveNotFoundTitle", TextStyle::body);
    warning->set("exclamationmark.triangle.fill", Style::color(SystemColor::orange), driveNotFoundTitle);
    notFoundLayout->addWidget(warning);
    notFoundLayout->addWidget(makeWrappingLabel(driveNotFoundText, TextStyle::callout, SystemColor::secondary));
    auto* actions = new QHBoxLayout;
    auto* download = new QPushButton(buttonText(driveDownloadTitle));
    download->setObjectName(QStringLiteral("driveDownloadLink"));
    download->setFlat(true);
    download->setCursor(Qt::PointingHandCursor);
    {
        // The palette is copied, changed in one role and set back, so the flat button gets blue,
        // link-like text and keeps its other colours.
        QPalette palette = download->palette();
        palette.setColor(QPalette::ButtonText, Style::color(SystemColor::blue));
        download->setPalette(palette);
    }
    auto* checkAgain = new QPushButton(QStringLiteral("Check again"));
    checkAgain->setObjectName(QStringLiteral("driveCheckAgainButton"));
    actions->addWidget(download);
    actions->addStretch(1);
    actions->addWidget(checkAgain);
    notFoundLayout->addLayout(actions);
    sync->addRow(notFound);
    QObject::connect(download, &QPushButton::clicked, download,
                     [this] { services_.desktop->openUrl(DriveSync::downloadURL()); });
    QObject::connect(checkAgain, &QPushButton::clicked, checkAgain, [this] { model_.checkAgain(); });

    // What and where
    auto* where = form->addSection("What and where");
    auto* account = makePicker("driveAccountPicker");
    // The picker binding is kept in a member because its rows have to be replaced later, when the
    // detected folders change.
    accounts_ = bindPicker(account, s.driveRootPath, model_.accounts());
    auto* accountRow = where->addLabeledRow("Account", account);
    accountRow->setObjectName(QStringLiteral("driveAccountRow"));
    // accounts_ has to be assigned before this binding is made, as the callback dereferences it.
    // The rows come from the model again; `detected` only decides whether the account row shows.
    bindValue(account, model_.detected, [this, accountRow](const std::vector<std::filesystem::path>& detected) {
        accounts_->setRows(model_.accounts());
        accountRow->setVisible(accountPickerShown(detected));
    });

    auto* subfolder = new QLineEdit;
    subfolder->setObjectName(QStringLiteral("driveSubfolderField"));
    subfolder->setPlaceholderText(QStringLiteral("Murmelode"));
    subfolder->setMinimumWidth(240);
    where->addLabeledRow("Folder in My Drive", subfolder);
    // Setting and field are linked in both directions: this binding writes a changed setting into
    // the field, and onTextEntered below writes entered text to the setting. Both conversions use
    // UTF-8, so umlauts in a folder name survive the round trip.
    bindValue(subfolder, s.driveSubfolder,
              [subfolder](const std::string& text) { showText(subfolder, QString::fromStdString(text)); });
    onTextEntered(subfolder, [this](const QString& text) { app_->settings().driveSubfolder.set(text.toStdString()); });

    auto [customRow, customLayout] = where->addHorizontalRow();
    auto* custom = new ElidedLabel;
    custom->setObjectName(QStringLiteral("driveCustomFolder"));
    custom->setFont(Style::font(TextStyle::caption));
    setLabelColor(custom, Style::color(SystemColor::secondary));
    customLayout->addWidget(custom, 1);
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    reset->setObjectName(QStringLiteral("driveResetButton"));
    customLayout->addWidget(reset);
    auto* choose = new QPushButton(QStringLiteral("Choose Folder…"));
    choose->setObjectName(QStringLiteral("driveChooseFolderButton"));
    customLayout->addWidget(choose);
    // The root setting triggers the update, but the label shows what the model makes of it. The
    // tooltip repeats the text, because the elided label can cut a long path short.
    bindValue(custom, s.driveRootPath, [this, custom, reset](const std::string& root) {
        custom->setText(QString::fromStdString(model_.customFolder()));
        custom->setToolTip(custom->text());
        reset->setVisible(resetShown(root));
    });
    QObject::connect(reset, &QPushButton::clicked, reset, [this] { model_.reset(); });
    QObject::connect(choose, &QPushButton::clicked, choose, [this] { chooseFolder(); });

    auto* media = makeToggle("Upload the recording (audio / video)", "driveIncludeMediaToggle");
    where->addRow(media);
    bindToggle(media, s.driveIncludeMedia);
    auto* transcript = makeToggle("Upload the transcript (.md and .txt)", "driveIncludeTranscriptToggle");
    where->addRow(transcript);
    bindToggle(transcript, s.driveIncludeTranscript);

    // Copy all
    auto* copy = form->addSection();
    auto* copyAll = new QPushButton(buttonText(copyAllTitle));
    copyAll->setObjectName(QStringLiteral("driveCopyAllButton"));
    auto [copyRow, copyLayout] = copy->addHorizontalRow();
    copyLayout->addWidget(copyAll);
    copyLayout->addStretch(1);
    QObject::connect(copyAll, &QPushButton::clicked, copyAll, [this] { model_.copyAll(); });

    // The value itself is ignored: a new resolved root only means that status() and
    // copyAllEnabled() have to be asked again. With one callback the two status rows, the path and
    // the copy button change together. It stands after the copy section because it captures
    // copyAll.
    bindValue(found, model_.resolvedRoot,
              [this, found, notFound, foundPath, copyAll](const std::optional<std::filesystem::path>&) {
                  const auto status = model_.status();
                  found->setVisible(status.found);
                  notFound->setVisible(!status.found);
                  foundPath->setText(QString::fromStdString(status.path));
                  foundPath->setToolTip(foundPath->text());
                  copyAll->setEnabled(model_.copyAllEnabled());
              });

    form->finish();
}

// Qt also sends show events when a minimised window comes back, so the model can hear shown() many
// times in the page's life.
void DriveSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.shown();
}

void DriveSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.hidden();
}

// The start folder is set only if the model has one; otherwise the request keeps its default. The
// dialog's answer is handed on as it is, so applyChosenFolder() decides what a cancelled dialog
// does.
void DriveSettings::chooseFolder() {
    Dialogs::FolderRequest request;
    request.prompt = "Use This Folder";
    if (auto start = model_.pickerStart()) request.start = *start;
    model_.applyChosenFolder(services_.dialogs->chooseFolder(window(), request));
}

}  // namespace murmelode
