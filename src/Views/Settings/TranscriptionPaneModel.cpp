/*
 * Keeps the key and model fields in step with the selected engine and does the keyring work
 * through a queue. A load or a save takes a new number from loads_ and queues a KeyringCall;
 * runCalls awaits the calls one by one off the main thread and hands each answer to applyRead or
 * applyWrite. Both drop an answer whose number or engine is no longer current. The object must be
 * owned by a shared_ptr, since the observer and the queue take pointers from it.
 */
#include "Views/Settings/TranscriptionPaneModel.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "Core/Text.h"
#include "Transcription/OnDeviceEngine.h"
#include "Views/Settings/TranscriptionDecisions.h"

#include <optional>
#include <stdexcept>

namespace murmelode::settings {

std::shared_ptr<TranscriptionPaneModel> TranscriptionPaneModel::create(std::shared_ptr<AppSettings> settings,
                                                                       std::shared_ptr<Executor> executor) {
    return std::make_shared<TranscriptionPaneModel>(Token{}, std::move(settings), std::move(executor));
}

TranscriptionPaneModel::TranscriptionPaneModel(Token, std::shared_ptr<AppSettings> settings,
                                               std::shared_ptr<Executor> executor)
    : settings_(std::move(settings)), executor_(std::move(executor)) {
    if (!settings_) throw std::invalid_argument("TranscriptionPaneModel needs the settings");
    if (!executor_) executor_ = mainExecutor();
    shownProvider_ = settings_->provider();
}

void TranscriptionPaneModel::shown() {
    std::weak_ptr<TranscriptionPaneModel> weak = weak_from_this();
    // The settings hold this callback and the model holds the settings, so a strong pointer here
    // would keep both alive in a cycle.
    providerChanged_ = settings_->provider.observe([weak] {
        if (auto self = weak.lock()) self->load();
    });
    load();
}

void TranscriptionPaneModel::hidden() { providerChanged_.disconnect(); }

void TranscriptionPaneModel::load() {
    const TranscriptionProvider provider = settings_->provider();
    // Outdates the answers still on their way, even for the same engine: going from engine A (load
    // 1) to B (load 2) and back to A (load 3) drops the answer of load 1, though its engine
    // matches again.
    ++loads_;
    typedSinceLoad_ = false;
    // Another engine's key or model is never left in the fields.
    if (provider != shownProvider_) {
        apiKey.set("");
        savedKey.set(false);
        keyProblem.set("");
    }
    shownProvider_ = provider;
    const auto& models = settings_->models();
    auto entry = models.find(std::string(rawValue(provider)));
    model.set(entry == models.end() ? std::string() : entry->second);
    // The on-device engine has no account section: no keyring prompt for it.
    if (provider == TranscriptionProvider::apple) {
        apiKey.set("");
        savedKey.set(false);
        keyProblem.set("");
        // A read for the engine before may have turned this on, and its answer will now be
        // dropped, so nothing else would turn it off.
        loadingKey.set(false);
        return;
    }
    loadingKey.set(true);
    enqueue({provider, false, {}, loads_});
}

void TranscriptionPaneModel::keyEdited(std::string text) {
    typedSinceLoad_ = true;
    apiKey.set(std::move(text));
}

void TranscriptionPaneModel::modelEdited(std::string text) {
    // Copied here first, because the next line moves the text away.
    model.set(text);
    settings_->setModel(std::move(text), settings_->provider());
}

void TranscriptionPaneModel::save() {
    if (apiKey().empty()) return;
    const TranscriptionProvider provider = settings_->provider();
    // A read still on its way knows less than this save. The status waits for the
    // keyring's answer.
    ++loads_;
    // The read that would have cleared this is now outdated and returns early in applyRead.
    loadingKey.set(false);
    enqueue({provider, true, apiKey(), loads_});
}

std::string TranscriptionPaneModel::resolvedLocaleIdentifier() {
    return OnDeviceEngine::resolvedLocale(std::nullopt).identifier();
}

void TranscriptionPaneModel::enqueue(KeyringCall call) {
    calls_.push_back(std::move(call));
    // The running loop looks at the queue again after each call, so it also takes this one; a
    // second loop would let two keyring calls overlap.
    if (running_) return;
    running_ = true;
    spawn(executor_, runCalls(shared_from_this()));
}

Task<void> TranscriptionPaneModel::runCalls(std::shared_ptr<TranscriptionPaneModel> self) {
    while (!self->calls_.empty()) {
        // Taken out before the wait, as enqueue() may add to the queue meanwhile; applyRead and
        // applyWrite still need the call afterwards.
        KeyringCall call = std::move(self->calls_.front());
        self->calls_.pop_front();
        const Keychain keychain = self->settings_->keychain();
        if (call.write) {
            auto outcome = co_await offMain(self->executor_, [keychain, key = call.key, provider = call.provider] {
                try {
                    // A throw becomes a failed outcome, so its reason reaches the status and the
                    // loop goes on to the next call.
                    return AppSettings::storeAPIKey(keychain, key, provider);
                } catch (const std::exception& e) {
                    return SecretOutcome::failed(e.what());
                }
            });
            self->applyWrite(call, outcome);
        } else {
            auto lookup = co_await offMain(self->executor_, [keychain, provider = call.provider] {
                try {
                    return keychain.lookup(AppSettings::apiKeyAccount(provider), keychain.ownService());
                } catch (const std::exception& e) {
                    return SecretLookup{SecretOutcome::failed(e.what()), {}};
                }
            });
            self->applyRead(call, std::move(lookup));
        }
    }
    self->running_ = false;
}

void TranscriptionPaneModel::applyRead(const KeyringCall& call, SecretLookup lookup) {
    if (call.load != loads_ || settings_->provider() != call.provider) return;
    loadingKey.set(false);
    // A keyring that could not be read is not "no key".
    keyProblem.set(lookup.outcome.ok() ? std::string() : keyReadFailure(lookup.outcome));
    std::string key = lookup.value.value_or("");
    savedKey.set(!key.empty());
    // Typing protects only the field: savedKey and keyProblem above still follow the keyring.
    if (!typedSinceLoad_) apiKey.set(std::move(key));
}

void TranscriptionPaneModel::applyWrite(const KeyringCall& call, const SecretOutcome& outcome) {
    // Only the display is skipped: a key saved just before an engine change has still been handed
    // to the keyring for its own engine.
    if (call.load != loads_ || settings_->provider() != call.provider) return;
    if (!outcome.ok()) {
        // Nothing is claimed: the status says why, the field keeps the typed key.
        keyProblem.set(keySaveFailure(outcome));
        return;
    }
    keyProblem.set("");
    // The call holds the key as typed, so it is trimmed here: " abc " counts as saved, "  " as
    // deleted.
    savedKey.set(!Text::trimWhitespaceAndNewlines(call.key).empty());
}

}  // namespace murmelode::settings
