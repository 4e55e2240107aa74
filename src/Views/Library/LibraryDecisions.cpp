/*
 * Works out what the library window shows and offers from the values passed in, keeping no state
 * between calls; of these functions only writeExport() writes to disk. Selections are held as ids
 * and looked up again in the current list, so they survive reordering and filtering. A recording's
 * media name reaches the player flag and the reveal target only through mediaPath(), which is
 * where it is checked.
 */
#include "Views/Library/LibraryDecisions.h"

#include "Core/AtomicFile.h"
#include "Core/Formatters.h"
#include "Core/Text.h"
#include "Views/MenuBar/MenuBarDecisions.h"

#include <algorithm>
#include <system_error>

namespace murmelode::Library {

std::optional<Uuid> selectionOnAppear(const std::optional<Uuid>& selected, const std::vector<Recording>& recordings) {
    // A set id is returned without looking it up; if it names no recording, shownRecording() then
    // yields none.
    if (selected) return selected;
    return selectionAfterTrash(recordings);
}

std::optional<Uuid> selectionAfterTrash(const std::vector<Recording>& remaining) {
    if (remaining.empty()) return std::nullopt;
    // Nothing is sorted here: the first entry is the newest only when the caller passes the list
    // newest first.
    return remaining.front().id;
}

std::optional<Recording> shownRecording(const std::optional<Uuid>& selected, const std::vector<Recording>& recordings) {
    if (!selected) return std::nullopt;
    for (const auto& recording : recordings)
        if (recording.id == *selected) return recording;
    return std::nullopt;
}

std::optional<std::size_t> selectedRow(const std::vector<Recording>& filtered, const std::optional<Uuid>& selected) {
    if (!selected) return std::nullopt;
    auto it = std::find_if(filtered.begin(), filtered.end(), [&](const Recording& r) { return r.id == *selected; });
    if (it == filtered.end()) return std::nullopt;
    // An index into the filtered list, not the store: if the search leaves the second and fifth
    // recordings, the fifth is row 1.
    return static_cast<std::size_t>(it - filtered.begin());
}

Row row(const Recording& recording, const std::optional<std::string>& activity) {
    Row r;
    r.title = recording.title;
    r.symbol = std::string(symbol(recording.source));
    // A running activity outranks a finished transcript: it takes both the second line and the
    // indicator.
    if (activity) {
        r.secondLine = *activity;
        r.secondLineIsActivity = true;
        r.indicator = RowIndicator::spinner;
    } else {
        r.secondLine = MenuBar::dateLine(recording);
        if (recording.transcriptState == TranscriptState::done) r.indicator = RowIndicator::transcript;
    }
    return r;
}

std::optional<std::filesystem::path> mediaPath(const Recording& recording) {
    if (!recording.mediaFileName) return std::nullopt;
    // The name must be a single path component: "a/b" and ".." are refused, "call.m4a" passes.
    // Refusing "/" also matters for the join below, where an absolute right-hand side would
    // replace the folder altogether. Whether the file exists is not checked.
    const auto& name = *recording.mediaFileName;
    // A record edited by hand must not point outside its folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    return recording.folder / name;
}

std::filesystem::path revealTarget(const Recording& recording) {
    if (auto media = mediaPath(recording)) return *media;
    return recording.folder;
}

Detail detailView(const DetailInputs& in) {
    const auto& r = in.recording;
    Detail d;
    // An earlier error is hidden while an activity runs and shows again afterwards if the record
    // still holds it.
    d.errorBanner = r.lastError.has_value() && !in.activity;
    if (d.errorBanner) d.errorText = *r.lastError;
    d.player = r.state == ProcessingState::ready && mediaPath(r).has_value();
    d.metaLine = Formatters::longDate(r.startedAt) + " · " + Formatters::durationText(r.duration) + " · " +
                 std::string(title(r.source));
    d.transcribeLabel = r.transcriptState == TranscriptState::done ? "Re-transcribe" : "Transcribe";
    // A running activity blocks a second transcription; the Drive action below depends on the
    // processing state alone.
    d.transcribeEnabled = r.state == ProcessingState::ready && !in.activity;
    d.transcribeHelp = "Uses " + std::string(displayName(in.provider)) + " – change in Settings › Transcription";
    d.exportAvailable = in.hasTranscript;
    d.driveLabel = r.driveSyncedAt ? "Re-sync Drive" : "Copy to Google Drive";
    d.driveEnabled = r.state == ProcessingState::ready;
    d.activityRow = in.activity;
    d.confirmationTitle = trashConfirmationTitle(r.title);
    return d;
}

std::string trashConfirmationTitle(const std::string& title) { return "Move “" + title + "” to the Trash?"; }

std::vector<ExportMenuItem> exportMenu(bool hasTranscript) {
    // A lone item without an action tells the user why there is nothing to export, where an empty
    // list would show an empty menu.
    if (!hasTranscript) return {{"Transcribe first to export", std::nullopt}};
    return {
        {"Copy Transcript", ExportAction::copyTranscript},        {"", std::nullopt},
        {"Export as Text (.txt)…", ExportAction::text},           {"Export as Markdown (.md)…", ExportAction::markdown},
        {"Export as Subtitles (.srt)…", ExportAction::subtitles},
    };
}

std::filesystem::path exportStartFolder(const std::filesystem::path& lastUsed, const std::filesystem::path& documents) {
    return lastUsed.empty() ? documents : lastUsed;
}

ExportFile exportFile(ExportAction action, const Transcript& transcript, const Recording& recording) {
    // Copying shares the plain-text case, the same rendering clipboardText() gives. The empty
    // result after the switch is reached only by a value outside the enumeration.
    switch (action) {
        case ExportAction::copyTranscript:
        case ExportAction::text: return {transcript.plainText(true), "txt"};
        case ExportAction::markdown: return {transcript.markdown(recording), "md"};
        case ExportAction::subtitles: return {transcript.srt(), "srt"};
    }
    return {};
}

std::string clipboardText(const Transcript& transcript) { return transcript.plainText(true); }

std::string proposedExportFileName(std::string_view title, std::string_view extension) {
    std::u32string name;
    // Goes by code points, not bytes: "Ü" is C3 9C in UTF-8, and its second byte would fall in the
    // control range tested below. "Q1/Q2 plan" with "srt" becomes "Q1-Q2 plan.srt".
    for (char32_t c : Text::decodeUtf8(title)) {
        if (c == U'/')
            name += U'-';
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            name += U' ';
        else
            name += c;
    }
    auto base = Text::encodeUtf8(name);
    if (base.empty()) base = "Transcript";  // not a hidden file
    return base + "." + std::string(extension);
}

std::optional<ExportFailure> writeExport(const std::filesystem::path& target, std::string_view text) {
    try {
        writeFileAtomically(target, text);
        return std::nullopt;
    } catch (const std::system_error& e) {
        // Caught before the general case, which it derives from, because its code gives the
        // system's reason alone, while what() may carry further context. Filesystem errors are of
        // this kind too.
        return ExportFailure{"Export failed",
                             "“" + target.filename().string() + "” couldn't be saved: " + e.code().message() + "."};
    } catch (const std::exception& e) {
        return ExportFailure{"Export failed", "“" + target.filename().string() + "” couldn't be saved: " + e.what()};
    }
}

}  // namespace murmelode::Library
