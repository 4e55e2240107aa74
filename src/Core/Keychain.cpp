/*
 * Reads and writes secrets through a replaceable SecretStore, turning unusable results into "no
 * value". Reads name their service, while set() writes only under the own service. The
 * process-wide store sits behind a mutex and is unavailable until installShared replaces it.
 */
#include "Core/Keychain.h"

#include "BuildInfo.h"
#include "Core/Text.h"

#include <mutex>

namespace murmelode {

namespace {
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SecretStore>& sharedStore() {
    // Allocated and never freed, so it stays usable while other static objects are destroyed at
    // exit.
    static auto* store = new std::shared_ptr<SecretStore>(std::make_shared<UnavailableSecretStore>());
    return *store;
}
}  // namespace

Keychain::Keychain(std::shared_ptr<SecretStore> store, std::string ownService)
    : store_(store ? std::move(store) : std::make_shared<UnavailableSecretStore>()),
      ownService_(std::move(ownService)) {}

std::optional<std::string> Keychain::get(std::string_view account, std::string_view service) const {
    return lookup(account, service).value;
}

SecretLookup Keychain::lookup(std::string_view account, std::string_view service) const {
    auto found = store_->find(service, account);
    // Only the value is dropped; the outcome stays as the store gave it, so callers can tell a
    // failed read from a missing item.
    if (!found.outcome.ok() || (found.value && !Text::isValidUtf8(*found.value))) found.value.reset();
    return found;
}

SecretOutcome Keychain::set(const std::optional<std::string>& value, std::string_view account) const {
    auto cleared = store_->clear(ownService_, account);
    if (!cleared.ok() || !value) return cleared;
    return store_->add(ownService_, account, label(account), *value);
}

std::string Keychain::label(std::string_view account) {
    std::string text = "Murmelode \u2013 ";
    text.append(account);
    return text;
}

std::string Keychain::ownBundleService() { return MURMELODE_BUNDLE_ID; }

Keychain Keychain::shared() {
    std::lock_guard lock(sharedMutex());
    // The result holds its own reference to the store, so a later installShared does not affect
    // it.
    return Keychain(sharedStore());
}

void Keychain::installShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex());
    sharedStore() = store ? std::move(store) : std::make_shared<UnavailableSecretStore>();
}

}  // namespace murmelode
