#pragma once

// One run of the program as a test drives it: the real-time main loop, a private
// home in a temporary folder and the controller on the real Linux wiring.

#include "Control/AppController.h"
#include "Core/AppSettings.h"
#include "Core/RecordingStore.h"
#include "e2e/E2eSupport.h"
#include "e2e/LinuxWiring.h"
#include "e2e/RunLoop.h"
#include "support/FakeNotifier.h"
#include "support/FakeZoomPromptPresenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace murmelode::test {

// The API keys of these tests live under a service of their own.
inline constexpr const char* e2eKeyService = "com.murmelode.Murmelode.e2e";

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MURMELODE_REQUIRE_E2E();
        home_.emplace(folder.path());
        setMainExecutor(loop);
        ready_ = true;
    }

    void TearDown() override {
        if (!ready_) return;
        quit();
        setMainExecutor(nullptr);
        home_.reset();
    }

    // The collaborators of a new run; the settings are loaded and may be changed
    // before start().
    AppController::Collaborators& collaborators() {
        if (!parts_) {
            WiringOptions options;
            options.executor = loop;
            options.notifier = notifier;
            options.presenter = presenter;
            options.keyService = e2eKeyService;
            parts_ = linuxCollaborators(options);
        }
        return *parts_;
    }
    AppSettings& settings() { return *collaborators().settings; }

    // Creates the controller: its start-up runs now.
    void start() {
        auto& parts = collaborators();
        store = parts.store;
        controller = AppController::create(parts);
    }

    // Lets the controller's work finish, then drops this run's objects.
    void quit() {
        if (controller) {
            controller->beginQuitting();
            loop->runUntil([this] { return !controller->isProcessing.get(); }, 60);
        }
        controller.reset();
        store.reset();
        parts_.reset();
        loop->runFor(0.2);
    }

    bool runUntil(const std::function<bool()>& done, double timeout) { return loop->runUntil(done, timeout); }

    // The record as the store has it now.
    std::optional<Recording> record(const Uuid& id) const { return store->recording(id); }

    TempFolder folder;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeZoomPromptPresenter> presenter = std::make_shared<FakeZoomPromptPresenter>();
    std::shared_ptr<RecordingStore> store;
    std::shared_ptr<AppController> controller;

    PrivateHome& home() { return *home_; }

private:
    std::optional<PrivateHome> home_;
    std::optional<AppController::Collaborators> parts_;
    bool ready_ = false;
};

}  // namespace murmelode::test
