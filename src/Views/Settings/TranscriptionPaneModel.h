#pragma once

#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Signal.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace murmelode::settings {

// The Transcription pane's own state: the key being typed, whether a key is
// stored for the selected engine, and the Model field. The key is read and
// written off the main thread, one keyring call at a time in the order asked
// (a locked keyring may prompt); an answer is applied only while the engine it was
// made for is still the selected one and no later load or save came after it.
// A save changes the status only once the keyring has answered: stored, or the
// reason it was not (the typed key stays in the field).
// The key never leaves this object but to the keyring and the field. Main
// thread only.
class TranscriptionPaneModel : public std::enable_shared_from_this<TranscriptionPaneModel> {
    struct Token {};

public:
    static std::shared_ptr<TranscriptionPaneModel> create(std::shared_ptr<AppSettings> settings,
                                                          std::shared_ptr<Executor> executor = nullptr);
    TranscriptionPaneModel(Token, std::shared_ptr<AppSettings> settings, std::shared_ptr<Executor> executor);

    Observed<std::string> apiKey;
    Observed<bool> savedKey{false};
    Observed<std::string> model;
    // A key read is on its way for the selected engine.
    Observed<bool> loadingKey{false};
    // Why the last save or read of the selected engine's key did not happen, as a
    // sentence for the status; empty when it did.
    Observed<std::string> keyProblem;

    // Loads the selected engine's key and model, and again whenever the engine
    // changes until hidden().
    void shown();
    void hidden();

    // The user typed in the key field (unsaved; a load that was on its way keeps it).
    void keyEdited(std::string text);
    // The user typed in the Model field: stored at once, as typed, for the engine
    // selected now.
    void modelEdited(std::string text);
    // Stores the field's key for the selected engine (trimmed; only spaces or line
    // breaks delete the stored key). Does nothing for an empty field.
    void save();

    // The locale the on-device engine uses without a language.
    static std::string resolvedLocaleIdentifier();

private:
    struct KeyringCall {
        TranscriptionProvider provider;
        bool write = false;
        std::string key;         // for a write
        std::uint64_t load = 0;  // the load a read belongs to
    };

    void load();
    void enqueue(KeyringCall call);
    static Task<void> runCalls(std::shared_ptr<TranscriptionPaneModel> self);
    void applyRead(const KeyringCall& call, SecretLookup lookup);
    void applyWrite(const KeyringCall& call, const SecretOutcome& outcome);

    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<Executor> executor_;
    Connection providerChanged_;
    TranscriptionProvider shownProvider_;
    std::uint64_t loads_ = 0;
    bool typedSinceLoad_ = false;
    std::deque<KeyringCall> calls_;
    bool running_ = false;
};

}  // namespace murmelode::settings
