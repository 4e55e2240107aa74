/*
 * Answers dialogs at once from queues, so view code can run without a user. Each kind of question
 * records its request and then takes the front of its own queue; the parent widget is ignored.
 */
#pragma once

#include "Views/Components/Dialogs.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// Answers the next question with what the test queued; a question with no
// answer queued is cancelled (none, false). Every question asked is kept.
class FakeDialogs final : public Dialogs {
public:
    // A queued empty optional is a cancel that uses up its place in the queue.
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::deque<std::optional<std::filesystem::path>> folderAnswers;
    std::deque<bool> confirmAnswers;

    std::vector<SaveRequest> saveRequests;
    std::vector<FolderRequest> folderRequests;
    std::vector<Confirmation> confirmations;
    std::vector<std::pair<std::string, std::string>> messages;  // title, text

    std::optional<std::filesystem::path> saveFile(QWidget*, const SaveRequest& request) override {
        saveRequests.push_back(request);
        return next(saveAnswers, std::optional<std::filesystem::path>{});
    }
    std::optional<std::filesystem::path> chooseFolder(QWidget*, const FolderRequest& request) override {
        folderRequests.push_back(request);
        return next(folderAnswers, std::optional<std::filesystem::path>{});
    }
    bool confirm(QWidget*, const Confirmation& confirmation) override {
        confirmations.push_back(confirmation);
        return next(confirmAnswers, false);
    }
    // Needs no answer, so it is only recorded.
    void message(QWidget*, const std::string& title, const std::string& text) override {
        messages.emplace_back(title, text);
    }

private:
    // Removes the answer it returns. With true queued once, the first confirm gives true and the
    // second falls back to `otherwise`, false.
    template <typename T>
    static T next(std::deque<T>& answers, T otherwise) {
        if (answers.empty()) return otherwise;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace murmelode::test
