/*
 * Builds the pane once in the constructor and wires its controls two ways: the toggles, the
 * pickers and the name field work directly on AppSettings, while the key and model fields go
 * through TranscriptionPaneModel. Text typed there goes to the model and comes back through
 * bindValue. Two lambdas, showStatus and showEngine, fill in what depends on other values; each
 * runs once during construction and again on the changes it is connected to. The show and hide
 * events start and stop the model's loading, so building the pane does not read the key.
 */
#include "Views/Settings/TranscriptionSettings.h"

#include "Views/Components/Text.h"
#include "Views/Settings/SettingsForm.h"
#include "Views/Settings/TranscriptionDecisions.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

using namespace settings;
using P = TranscriptionProvider;

// The settings are copied into settings_, not moved, because create() needs them again for the
// model. A null executor is passed on as it is; the model then uses the main one.
TranscriptionSettings::TranscriptionSettings(std::shared_ptr<AppSettings> settings, ViewServices services,
                                             std::shared_ptr<Executor> executor, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      services_(std::move(services)),
      model_(TranscriptionPaneModel::create(settings, std::move(executor))) {
    AppSettings& s = *settings_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm;
    outer->addWidget(form);

    // Engine
    auto* engine = form->addSection("Engine");
    auto* automatic = makeToggle("Transcribe automatically after each recording", "autoTranscribeToggle");
    engine->addRow(automatic);
    bindToggle(automatic, s.autoTranscribe);
    auto* picker = makePicker("enginePicker");
    std::vector<PickerRow<P>> providers;
    // An engine missing from this list could not be picked in the pane.
    for (auto p : {P::apple, P::elevenLabs, P::assemblyAI, P::openAI, P::deepgram})
        providers.push_back({std::string(providerTitle(p)), p});
    bindPicker(picker, s.provider, std::move(providers));
    engine->addLabeledRow("Engine", picker);
    auto* detail = makeWrappingLabel("", TextStyle::callout, SystemColor::secondary, "engineDetail");
    engine->addRow(detail);

    // Account, for cloud engines
    auto* account = form->addSection("", "");
    // The section starts with an empty header and footer; showEngine fills them for the selected
    // engine.
    account->setObjectName(QStringLiteral("accountSection"));
    auto [keyRow, keyLayout] = account->addHorizontalRow();
    keyLayout->addWidget(makePlainLabel("API key", TextStyle::body, SystemColor::primary));
    auto* key = new QLineEdit;
    key->setObjectName(QStringLiteral("apiKeyField"));
    key->setAccessibleName(QStringLiteral("API key"));
    // Saved keys are never shown in the clear, nor copied out of the field.
    key->setEchoMode(QLineEdit::Password);
    key->setContextMenuPolicy(Qt::NoContextMenu);
    keyLayout->addWidget(key, 1);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("saveKeyButton"));
    keyLayout->addWidget(save);
    // Sets the button along with the field, so Save follows loaded and typed keys alike: "" turns
    // it off, while a single space leaves it on, since saving spaces deletes the stored key.
    bindValue(key, model_->apiKey, [key, save](const std::string& text) {
        showText(key, QString::fromStdString(text));
        save->setEnabled(saveEnabled(text));
    });
    // Goes through keyEdited rather than setting apiKey directly, so that a read still on its way
    // does not replace what was typed.
    onTextEntered(key, [this](const QString& text) { model_->keyEdited(text.toStdString()); });
    QObject::connect(save, &QPushButton::clicked, save, [this] { model_->save(); });
    // Enter takes the button's own path, so it saves only when a click would.
    QObject::connect(key, &QLineEdit::returnPressed, save, [save] {
        if (save->isEnabled()) save->click();
    });

    auto [statusRow, statusLayout] = account->addHorizontalRow();
    auto* status = new SymbolLabel("keyStatus", TextStyle::callout);
    // A reason the key was not saved may take more than one line.
    status->label()->setWordWrap(true);
    statusLayout->addWidget(status, 1);
    // Reads both values afresh, because either can change without the other: a failed save sets
    // only the problem and leaves savedKey as it was.
    auto showStatus = [this, status] { status->set(keyStatus(model_->savedKey(), model_->keyProblem())); };
    showStatus();
    onChange(status, model_->savedKey.changed(), showStatus);
    onChange(status, model_->keyProblem.changed(), showStatus);
    auto* page = new QPushButton(QStringLiteral("Get an API key ↗"));
    page->setObjectName(QStringLiteral("apiKeyPageLink"));
    page->setFlat(true);
    page->setCursor(Qt::PointingHandCursor);
    {
        // The widget gives its palette read-only, so a copy is changed and set back; the other
        // colours stay as they were.
        QPalette palette = page->palette();
        palette.setColor(QPalette::ButtonText, Style::color(SystemColor::blue));
        page->setPalette(palette);
    }
    statusLayout->addWidget(page);
    QObject::connect(page, &QPushButton::clicked, page, [this] {
        // Worked out at the click, so the engine selected at that moment and the address in the
        // defaults count. Without an address nothing opens.
        if (auto address = apiKeyPage(settings_->provider(), &settings_->defaults()))
            services_.desktop->openUrl(*address);
    });

    auto* modelField = new QLineEdit;
    modelField->setObjectName(QStringLiteral("modelField"));
    account->addLabeledRow("Model", modelField);
    modelField->setMinimumWidth(240);
    bindValue(modelField, model_->model,
              [modelField](const std::string& text) { showText(modelField, QString::fromStdString(text)); });
    // Each edit is stored at once for the selected engine; the Save button concerns the key only.
    onTextEntered(modelField, [this](const QString& text) { model_->modelEdited(text.toStdString()); });
    auto* hint = makeWrappingLabel("", TextStyle::caption, SystemColor::secondary, "modelHint");
    account->addRow(hint);

    // Language
    auto* language = form->addSection("Language");
    auto* languages = makePicker("languagePicker");
    std::vector<PickerRow<TranscriptionLanguage>> languageRows;
    for (auto l : {TranscriptionLanguage::automatic, TranscriptionLanguage::english, TranscriptionLanguage::hebrew})
        languageRows.push_back({std::string(languageTitle(l)), l});
    bindPicker(languages, s.language, std::move(languageRows));
    language->addLabeledRow("Language", languages);
    auto* warning = makeWrappingLabel("", TextStyle::caption, SystemColor::orange, "languageWarning");
    language->addRow(warning);

    // Speakers
    auto* speakers = form->addSection("Speakers", speakersFooter);
    // showEngine only enables or disables this toggle, so the stored choice is kept while an
    // engine without speaker detection is selected.
    auto* detect = makeToggle("Detect different speakers (Speaker 1, Speaker 2…)", "detectSpeakersToggle");
    speakers->addRow(detect);
    bindToggle(detect, s.detectSpeakers);
    auto* note = makeWrappingLabel(speakerNote, TextStyle::caption, SystemColor::secondary, "speakerNote");
    speakers->addRow(note);
    auto* label = makeToggle("Label my microphone as me in Zoom / Mac recordings", "labelMyVoiceToggle");
    speakers->addRow(label);
    bindToggle(label, s.labelMyVoice);
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("myNameField"));
    name->setMinimumWidth(240);
    auto* nameRow = speakers->addLabeledRow("My name", name);
    bindValue(name, s.myName, [name](const std::string& text) { showText(name, QString::fromStdString(text)); });
    // The name has no part in the model: it is written to the settings as it is typed.
    onTextEntered(name, [this](const QString& text) { settings_->myName.set(text.toStdString()); });
    // Hiding the row does not clear myName, so the name is there again when the toggle is turned
    // back on.
    bindValue(nameRow, s.labelMyVoice, [nameRow](bool on) { nameRow->setVisible(myNameShown(on)); });

    // What follows the engine and the language.
    auto showEngine = [this, detail, account, key, modelField, hint, page, detect, note, warning] {
        // Read from the settings on each run, as the lambda is also called when only the language
        // has changed.
        const P p = settings_->provider();
        setPlainText(detail, providerDetail(p));
        account->setVisible(accountSectionShown(p));
        // Texts are set only for an engine with an account; otherwise the section is hidden and
        // keeps the earlier ones unseen.
        if (accountSectionShown(p)) {
            setPlainText(account->header(), accountHeader(p));
            account->header()->setVisible(true);
            setPlainText(account->footer(), accountFooter(p));
            account->footer()->setVisible(true);
        }
        key->setPlaceholderText(QString::fromStdString(apiKeyPlaceholder(p)));
        modelField->setPlaceholderText(QString::fromStdString(modelPlaceholder(p)));
        setPlainText(hint, modelHint(p));
        page->setVisible(apiKeyPage(p).has_value());
        detect->setEnabled(detectSpeakersEnabled(p));
        note->setVisible(speakerNoteShown(p));
        // The warning depends on engine and language together, which is why showEngine is
        // connected to both signals below.
        auto text = languageWarning(p, settings_->language(), TranscriptionPaneModel::resolvedLocaleIdentifier());
        warning->setVisible(text.has_value());
        // Without a warning the label is emptied as well as hidden, so no old text stays in it.
        setPlainText(warning, text.value_or(""));
    };
    // The first run fills the pane for the stored engine, before any change has been signalled.
    showEngine();
    onChange(this, s.provider.changed(), showEngine);
    onChange(this, s.language.changed(), showEngine);

    // Comes last, once the sections and their rows have been added.
    form->finish();
}

// Starts a new load each time the pane is shown, so the keyring is first asked when the pane
// appears, not when it is built.
void TranscriptionSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->shown();
}

// Ends only the watch on the engine; keyring calls already queued still run to their end.
void TranscriptionSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->hidden();
}

}  // namespace murmelode
