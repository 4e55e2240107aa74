/*
 * Finds, stores and deletes secrets through libsecret. The public find, clear and add each pack
 * their arguments into a job, queue it for one detached worker thread and block until the job's
 * promise is filled, so requests run one after another. When the service can't be reached, a
 * back-off period begins in which requests are refused without going to the bus. The store and the
 * worker share ownership of State, so a job held up by a prompt can outlast the store.
 */
#include "Platform/Linux/SecretServiceStore.h"

#include "Core/Log.h"

#include <libsecret/secret.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace murmelode {

namespace {

// Built once and kept for the life of the process, so its address can be handed to libsecret
// freely. The entry with a null name ends the attribute list.
const SecretSchema& schema() {
    static const SecretSchema s = [] {
        SecretSchema value{};
        value.name = SecretServiceStore::schemaName;
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return s;
}

// Like the deleters below, it is never run on null: unique_ptr skips an empty pointer, so a call
// that set no error frees nothing.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Drops the reference on each item as well as the list itself. A null list is simply an empty
// result.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Overwrites before clearing, since clear() alone leaves the characters in memory; explicit_bzero
// is not optimised away.
void wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
}

// Errors that mean nobody answers on the bus, as opposed to an answer we didn't like.
bool meansUnreachable(const GError* e) {
    if (!e) return false;
    // Every other GIO error counts as unreachable, whatever its code.
    if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
            default: return false;
        }
    }
    return false;
}

// The last nullptr ends the variable argument list and must stay.
AttributesPtr attributes(const std::string& service, const std::string& account) {
    return AttributesPtr(
        secret_attributes_build(&schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

}  // namespace

// State shared by the callers and the worker. The mutex guards the queue, the flags, the back-off
// fields and the attempt count. The clock and the two durations are set before the worker starts
// and only read afterwards, so they need no lock.
struct SecretServiceStore::State {
    Clock clock;
    double backOffSeconds = 60;
    double connectSeconds = 5;

    std::mutex mutex;
    std::condition_variable wake;     // work queued or stopping
    std::condition_variable drained;  // queue empty and worker idle, or worker gone
    std::deque<std::function<void()>> jobs;
    // True while a job runs. The job has left the queue by then, so an empty queue alone doesn't
    // mean idle.
    bool busy = false;
    bool stopping = false;
    bool exited = false;
    double unreachableUntil = -1;
    bool everUnreachable = false;
    int attempts = 0;

    // The caller holds mutex. With a back-off of 60, a failure at clock 100 refuses requests up
    // to, but not including, 160. everUnreachable keeps this false before the first failure,
    // wherever the clock starts.
    bool backingOffLocked() const { return everUnreachable && clock() < unreachableUntil; }
    bool backingOff() {
        std::lock_guard lock(mutex);
        return backingOffLocked();
    }

    // Called on the worker: the connected service, or none after noting why.
    ServicePtr connect() {
        {
            std::lock_guard lock(mutex);
            // Counts requests that got this far, including those libsecret answers with its cached
            // service.
            ++attempts;
        }
        // A keyring whose bus activation hangs would otherwise hold every caller for
        // the bus's own time-out. Opening the session never prompts, so bounding it
        // cuts no unlock prompt short.
        std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
        std::mutex watchMutex;
        std::condition_variable watchWake;
        bool answered = false;
        std::thread watchdog([&] {
            std::unique_lock watchLock(watchMutex);
            // The predicate is checked before sleeping, so an answer that came before this thread
            // got here is not missed. Only a wait that runs out cancels the call.
            if (!watchWake.wait_for(watchLock, std::chrono::duration<double>(connectSeconds), [&] { return answered; }))
                g_cancellable_cancel(cancellable.get());
        });
        GError* raw = nullptr;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable.get(), &raw));
        ErrorPtr error(raw);
        {
            std::lock_guard watchLock(watchMutex);
            // Set under the lock and followed by the join, because the watchdog uses this
            // function's local variables and must end before they do.
            answered = true;
        }
        watchWake.notify_all();
        watchdog.join();
        if (!service) {
            // After a cancel the error would only say so; null makes the log read "no answer"
            // instead. A failed connect starts the back-off whatever its error code.
            noteFailure(g_cancellable_is_cancelled(cancellable.get()) ? nullptr : error.get(), true);
            return nullptr;
        }
        return service;
    }

    void noteFailure(const GError* error, bool connecting) {
        if (!connecting && !meansUnreachable(error)) return;
        if (!connecting) secret_service_disconnect();  // drop the cached proxy of a vanished service
        bool first;
        {
            std::lock_guard lock(mutex);
            // Read before the period is extended, so only the failure that opens a back-off is
            // logged, not those that fall inside it.
            first = !backingOffLocked();
            everUnreachable = true;
            unreachableUntil = clock() + backOffSeconds;
        }
        if (first)
            Log::line(std::string("the Secret Service is not reachable; API keys are neither read nor stored: ") +
                      (error ? error->message : "no answer"));
    }

    // What a failed call came to, noting an unreachable service.
    SecretOutcome outcomeOf(const GError* error) {
        // A locked keyring has answered, so it is reported as locked and starts no back-off.
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return SecretOutcome::locked();
        if (meansUnreachable(error)) {
            noteFailure(error, false);
            return SecretOutcome::unavailable();
        }
        return SecretOutcome::failed(error->message ? error->message : "unknown error");
    }

    SecretLookup doFind(const std::string& service, const std::string& account) {
        // Checked again on the worker, because a job ahead in the queue may have started the
        // back-off after the caller's own check.
        if (backingOff()) return {SecretOutcome::unavailable(), {}};
        auto connection = connect();
        if (!connection) return {SecretOutcome::unavailable(), {}};
        auto attrs = attributes(service, account);
        GError* raw = nullptr;
        // Without SECRET_SEARCH_ALL libsecret returns at most one match. There is no cancellable,
        // as the search may show an unlock prompt the user needs time for.
        ItemListPtr items(secret_service_search_sync(
            connection.get(), &schema(), attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return {outcomeOf(error.get()), {}};
        bool locked = false;
        for (GList* l = items.get(); l; l = l->next) {
            ValuePtr value(secret_item_get_secret(SECRET_ITEM(l->data)));
            if (!value) {  // still locked: the prompt was dismissed or could not be shown
                locked = true;
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            // The length is passed along, so a secret containing zero bytes isn't cut short.
            return {SecretOutcome::done(), std::string(bytes ? bytes : "", bytes ? length : 0)};
        }
        if (locked) return {SecretOutcome::locked(), {}};
        // No match is a success with nothing found, not a failure.
        return {SecretOutcome::done(), {}};
    }

    SecretOutcome doClear(const std::string& service, const std::string& account) {
        if (backingOff()) return SecretOutcome::unavailable();
        auto connection = connect();
        if (!connection) return SecretOutcome::unavailable();
        auto attrs = attributes(service, account);
        GError* raw = nullptr;
        // Asks for all matches, so duplicates under the same service and account go too. The
        // secrets themselves are not loaded, as deleting doesn't need them.
        ItemListPtr items(secret_service_search_sync(
            connection.get(), &schema(), attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return outcomeOf(error.get());
        SecretOutcome outcome = SecretOutcome::done();
        for (GList* l = items.get(); l; l = l->next) {
            GError* deleteRaw = nullptr;
            secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &deleteRaw);
            ErrorPtr deleteError(deleteRaw);
            // Goes on after an error to delete what it can, and reports the first error only.
            if (deleteError && outcome.ok()) outcome = outcomeOf(deleteError.get());
        }
        return outcome;
    }

    SecretOutcome doAdd(const std::string& service, const std::string& account, const std::string& label,
                        const std::string& bytes) {
        if (backingOff()) return SecretOutcome::unavailable();
        auto connection = connect();
        if (!connection) return SecretOutcome::unavailable();
        auto attrs = attributes(service, account);
        // Copies the bytes into a value of its own. The explicit size keeps any zero bytes.
        ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
        GError* raw = nullptr;
        // An item with the same attributes in the default collection is updated, so adding twice
        // doesn't leave two.
        secret_service_store_sync(connection.get(), &schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return outcomeOf(error.get());
        return SecretOutcome::done();
    }

    // The worker's loop. Its own shared_ptr keeps State alive after the store is gone.
    static void run(std::shared_ptr<State> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            // Stopping alone doesn't end the loop: with two jobs queued at that moment, both still
            // run first.
            if (self->jobs.empty()) break;  // stopping and drained
            auto job = std::move(self->jobs.front());
            self->jobs.pop_front();
            self->busy = true;
            lock.unlock();
            // Run without the lock, since jobs lock the same mutex themselves and callers must be
            // able to queue meanwhile.
            job();
            // Releases what the job captured while still unlocked, and before the worker reports
            // itself idle.
            job = nullptr;
            lock.lock();
            self->busy = false;
            if (self->jobs.empty()) self->drained.notify_all();
        }
        self->exited = true;
        self->drained.notify_all();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        // One wake-up is enough, as the worker is the only thread waiting on this condition.
        wake.notify_one();
    }
};

SecretServiceStore::SecretServiceStore(Clock clock, double backOffSeconds, double connectSeconds)
    : state_(std::make_shared<State>()) {
    state_->clock = clock ? std::move(clock) : Clock([] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    });
    state_->backOffSeconds = backOffSeconds;
    state_->connectSeconds = connectSeconds;
    // Started last, once the clock and durations are in place. Detached, so the destructor can
    // give up waiting for it.
    std::thread(&State::run, state_).detach();
}

SecretServiceStore::~SecretServiceStore() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // Queued writes still go out; a prompt that never ends doesn't hold up the exit.
    std::unique_lock lock(state_->mutex);
    // Waits at most 5 seconds for the worker to leave its loop; after that it finishes on its own
    // with the shared State.
    state_->drained.wait_for(lock, std::chrono::seconds(5), [&] { return state_->exited; });
}

SecretLookup SecretServiceStore::find(std::string_view service, std::string_view account) {
    // Refuses at once during a back-off instead of waiting behind queued jobs.
    if (state_->backingOff()) return {SecretOutcome::unavailable(), {}};
    auto promise = std::make_shared<std::promise<SecretLookup>>();
    auto answer = promise->get_future();
    // A strong pointer would make a cycle, as State owns the queue that holds the job.
    std::weak_ptr<State> weak = state_;
    state_->post([weak, promise, service = std::string(service), account = std::string(account)] {
        auto self = weak.lock();
        promise->set_value(self ? self->doFind(service, account) : SecretLookup{SecretOutcome::unavailable(), {}});
    });
    // Blocks with no limit of its own, so an open unlock prompt holds the caller until it is
    // answered.
    return answer.get();
}

SecretOutcome SecretServiceStore::clear(std::string_view service, std::string_view account) {
    if (state_->backingOff()) return SecretOutcome::unavailable();
    auto promise = std::make_shared<std::promise<SecretOutcome>>();
    auto answer = promise->get_future();
    std::weak_ptr<State> weak = state_;
    // The arguments are copied into strings because the views are only sure to be valid during
    // this call.
    state_->post([weak, promise, service = std::string(service), account = std::string(account)] {
        auto self = weak.lock();
        promise->set_value(self ? self->doClear(service, account) : SecretOutcome::unavailable());
    });
    return answer.get();
}

SecretOutcome SecretServiceStore::add(std::string_view service, std::string_view account, std::string_view label,
                                      std::string_view value) {
    if (state_->backingOff()) return SecretOutcome::unavailable();
    // The copy lives only until the job has handed it to libsecret's secure memory.
    auto bytes = std::make_shared<std::string>(value);
    auto promise = std::make_shared<std::promise<SecretOutcome>>();
    auto answer = promise->get_future();
    std::weak_ptr<State> weak = state_;
    state_->post([weak, promise, bytes, service = std::string(service), account = std::string(account),
                  label = std::string(label)] {
        auto self = weak.lock();
        auto outcome = self ? self->doAdd(service, account, label, *bytes) : SecretOutcome::unavailable();
        // Wiped on each outcome, and before the caller is released, so the copy is gone when add()
        // returns.
        wipe(*bytes);
        promise->set_value(std::move(outcome));
    });
    return answer.get();
}

bool SecretServiceStore::waitForWrites(double timeoutSeconds) {
    std::unique_lock lock(state_->mutex);
    // Returns false if the time runs out with work left. It covers every queued job, lookups
    // included, and a worker that has exited counts as done.
    return state_->drained.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->exited || (state_->jobs.empty() && !state_->busy); });
}

bool SecretServiceStore::isBackingOff() const { return state_->backingOff(); }

int SecretServiceStore::connectionAttempts() const {
    std::lock_guard lock(state_->mutex);
    return state_->attempts;
}

}  // namespace murmelode
