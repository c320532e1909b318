// The librarian panel's file panels, and the import of preset or impulse-response files into
// consecutive slots and the export of slots into a folder.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Alert.h"
#include "AppSpecificUtils.h"
#include "ChosenFileCheck.h"
#include "Cursor.h"
#include "FilePanels.h"
#include "Kit.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"
#include "WriteFailureText.h"

namespace {

using librarian::hideOverlay;
using librarian::printLine;
using librarian::runOperation;
using librarian::showCountdown;
using PanelKind = LibrarianViewController::LibrarianFilePanelKind;

using librarian::kExportOverlayFromItems;
using librarian::kExportSecondsPerItem;
using librarian::kImportSecondsPerItem;
// The answer of "Replace", the second button.
constexpr long kReplace = 1001;

constexpr const char* kImportFailureText = "An error occurred while importing. Please try again.";
constexpr const char* kImpulseResponseImportFailureText =
    "Failed to import the impulse response. Only 48 kHz mono 16, 24, and 32-bit fixed-point WAVE files are supported.";
constexpr const char* kExportFailureText = "An error occurred while exporting the item. Please try again.";

// Wraps a single choice in a list, so that runLibrarianFilePanel has one result type for all
// kinds. A cancelled panel stays nullopt.
std::optional<std::vector<std::string>> pathOf(const std::optional<kit::Url>& chosen) {
    if (!chosen) return std::nullopt;
    return std::vector<std::string>{chosen->path()};
}

// An empty choice becomes nullopt, so a result that is present holds at least one path.
std::optional<std::vector<std::string>> pathsOf(const std::vector<kit::Url>& chosen) {
    if (chosen.empty()) return std::nullopt;
    std::vector<std::string> paths;
    for (const kit::Url& url : chosen) paths.push_back(url.path());
    return paths;
}

// ---- whole characters of UTF-8 text ----

// Code points that belong to the character before them: combining marks, joiners, variation
// selectors, emoji modifiers and tags.
bool extendsCharacter(char32_t code) {
    // The zero-width joiner U+200D is in this set and, besides, binds the character after it;
    // filteredFileName handles that second half itself.
    return (code >= 0x0300 && code <= 0x036F) || (code >= 0x1AB0 && code <= 0x1AFF) ||
           (code >= 0x1DC0 && code <= 0x1DFF) || (code >= 0x20D0 && code <= 0x20FF) ||
           (code >= 0xFE20 && code <= 0xFE2F) || (code >= 0xFE00 && code <= 0xFE0F) || code == 0x200C ||
           code == 0x200D || (code >= 0x1F3FB && code <= 0x1F3FF) || (code >= 0xE0020 && code <= 0xE007F) ||
           (code >= 0xE0100 && code <= 0xE01EF);
}

// The code point at `at` and its length in bytes; a byte that starts no valid sequence stands
// alone as a code point outside ASCII.
std::pair<char32_t, size_t> decode(const std::string& text, size_t at) {
    // `at` must lie inside the text. The returned length is at least 1, so a loop that adds it
    // always gets to the end.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {byte, 1};
    // The lead byte gives the length. 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could
    // only start overlong forms, and 0xF5 upwards would exceed U+10FFFF, so all of these get 0.
    const size_t length = byte >= 0xF5 ? 0 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read. Only
    // one byte is consumed, so decoding resumes at the very next one.
    if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
    // The mask removes the length bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, which leaves 2; the two continuation bytes then make it 0x82 and finally 0x20AC, the
    // euro sign.
    char32_t code = byte & (0x7F >> length);
    for (size_t next = 1; next < length; ++next) {
        const auto continuation = static_cast<unsigned char>(text[at + next]);
        if ((continuation & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (continuation & 0x3F);
    }
    // An overlong form, a surrogate or a code point above U+10FFFF is no character: an ASCII
    // letter written in three bytes does not pass as that letter.
    constexpr char32_t kShortestForm[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example E0 81 81 decodes to 0x41, the letter A, but three bytes must give at least
    // 0x800, so it is refused.
    if (code < kShortestForm[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {0xFFFD, 1};
    return {code, length};
}

// Works byte by byte, which is enough for the ASCII names that filteredFileName leaves. The cast
// to unsigned char is required, since std::tolower is undefined for negative values other than
// EOF.
std::string lowered(std::string text) {
    for (char& character : text) character = char(std::tolower(static_cast<unsigned char>(character)));
    return text;
}

// The folder a path names, without a trailing separator.
std::filesystem::path folderPath(const std::filesystem::path& path) {
    // "/a/./b/" is normalised to "/a/b/", whose file name is empty, so its parent "/a/b" is
    // returned. exportFilePaths compares parent folders with this result, and a trailing separator
    // would make every comparison fail.
    std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

}  // namespace

// `name` is the proposed file name of the backup panel; the other kinds ignore it. Save and folder
// panels give one path, import panels one or more, and nullopt means that nothing was chosen.
std::optional<std::vector<std::string>> LibrarianViewController::runLibrarianFilePanel(LibrarianFilePanelKind kind,
                                                                                      const std::string& name) {
    switch (kind) {
    case PanelKind::backUpArchive:
        return pathOf(FilePanels::chooseBackupFileToSave(name));
    case PanelKind::exportTones:
        return pathOf(FilePanels::chooseFolderToExportTones());
    case PanelKind::exportBinaryPresets:
        return pathOf(FilePanels::chooseFolderToExportBinaryPresets());
    case PanelKind::exportImpulseResponses:
        return pathOf(FilePanels::chooseFolderToExportImpulseResponses());
    case PanelKind::importTones:
        return pathsOf(FilePanels::chooseToneFilesToImport());
    case PanelKind::importImpulseResponses:
        return pathsOf(FilePanels::chooseImpulseResponseFilesToImport());
    }
    // Reached only by a value outside the enumeration, which is treated like a cancelled panel.
    return std::nullopt;
}

// ---- import ----

void LibrarianViewController::importButtonClicked() {
    // Checked before the panel opens, so that nobody picks files that have nowhere to go.
    if (!hasValidImportTarget()) {
        printLine("!!!LibrarianViewController.importButtonClicked: Logic Error: no import target exists. Import button "
                  "should be disabled!!!");
        return;
    }
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    const auto paths = runLibrarianFilePanel(impulseResponses ? PanelKind::importImpulseResponses : PanelKind::importTones);
    if (!paths) return;
    // Files that can never go in (the other family's presets, no presets, damaged, unreadable)
    // are refused before anything is asked or overwritten, with their cause.
    if (!impulseResponses) {
        if (const std::optional<std::string> refusal =
                chosenfile::refusalText(*paths, chosenfile::Use::import)) {
            showLibrarianAlert("Import Failure", *refusal, true);
            return;
        }
    }
    // The slots can be worked out only now, since they depend on how many files were chosen.
    const std::optional<ImportTarget> target = getItemImportTargetDataForItemCount(int64_t(paths->size()));
    if (!target) {
        printLine("!!!LibrarianViewController.importButtonClicked: Logic Error: import target data is nil!!!");
        return;
    }
    // The user's consent comes last, when the range of slots and the effect on the active preset
    // are known. A refusal leaves everything as it was.
    if (!shouldImportItems(target->firstIndex, target->lastIndex, target->includesActivePreset)) return;
    performImportOperationWithURLs(*paths);
}

void LibrarianViewController::performImportOperationWithURLs(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        printLine("!!!LibrarianViewController.performImportOperationWithURLs: Received empty URL array!!!");
        return;
    }
    const auto count = int64_t(paths.size());
    // The target is worked out again from the current state instead of being taken over from
    // importButtonClicked, so this method needs nothing but the paths.
    const std::optional<ImportTarget> target = getItemImportTargetDataForItemCount(count);
    if (!target) {
        printLine("!!!LibrarianViewController.importItemsFromPaths: logic error: no import target exists!!!");
        return;
    }
    // Remembered now, so that the failure text fits the import that was started even if the mode
    // changes while it runs.
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    if (currentMode == LibrarianMode::devicePreset)
        showCountdown(*this, count == 1 ? importingDevicePresetMessageSingular : importingDevicePresetMessagePlural,
                      double(count) * kImportSecondsPerItem);
    // The first function does the import and its result goes to the second. The paths and the
    // target are copied into the first, because both functions can outlive this call.
    runOperation(
        *this,
        [paths, target = *target](LibrarianViewController& panel) { return panel.importItemsFromPaths(paths, target); },
        [impulseResponses](LibrarianViewController& panel, bool imported) {
            // Called in every mode, although the countdown was shown only for device presets.
            hideOverlay(panel);
            // The engine's reason for refusing an impulse response is not told apart.
            if (!imported)
                panel.showLibrarianAlert("Import Failure",
                                         impulseResponses ? kImpulseResponseImportFailureText : kImportFailureText, true);
        });
}

// ---- export ----

void LibrarianViewController::exportButtonClicked() {
    const std::optional<ExportTarget> target = getExportTargetData();
    if (!target) return;
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    // Unsaved changes matter only if the active preset is among the exported items. Impulse
    // responses have no such state, so the question is skipped for them.
    if (target->includesActivePreset && !impulseResponses && !shouldExportWithUnsavedChanges()) return;
    const auto folder =
        runLibrarianFilePanel(impulseResponses ? PanelKind::exportImpulseResponses : PanelKind::exportTones);
    if (!folder) return;
    // A folder panel gives exactly one path, so front() is the chosen folder.
    performExportOperationWithURL(folder->front());
}

void LibrarianViewController::performExportOperationWithURL(const std::string& folder) {
    const std::optional<ExportTarget> target = getExportTargetData();
    if (!target) {
        printLine("!!!LibrarianViewController.performExportOperationWithURL: Logic Error: there is no export target!!!");
        showLibrarianAlert("Export Failure", kExportFailureText, true);
        return;
    }
    // All names are settled before the first file is written, so one unusable name stops the whole
    // export with nothing half done.
    const std::optional<std::vector<std::string>> paths = exportFilePaths(folder, target->indices);
    if (!paths) {
        showLibrarianAlert("Export Failure", kExportFailureText, true);
        return;
    }
    // Asked before the countdown appears. Refusing is the user's own choice and therefore brings
    // no alert.
    if (!confirmReplacingExistingFiles(*paths)) return;
    const auto count = int64_t(target->indices.size());
    if (currentMode != LibrarianMode::impulseResponse && target->indices.size() >= kExportOverlayFromItems)
        showCountdown(*this, exportingDevicePresetMessagePlural, double(count) * kExportSecondsPerItem);
    runOperation(
        *this,
        [indices = target->indices, paths = *paths](LibrarianViewController& panel) {
            // The operation hands on a single value, so the number of exported items and the
            // failure code travel as a pair. The code stays 0 unless the export sets it.
            int64_t failure = 0;
            const std::optional<int64_t> exported = panel.exportItemsAtIndices(indices, paths, &failure);
            return std::make_pair(exported, failure);
        },
        [count](LibrarianViewController& panel, std::pair<std::optional<int64_t>, int64_t> result) {
            // The overlay goes first, so that it does not cover the alert. An empty result is
            // unequal to any count, so a total failure and a partial one, say 3 of 5, both lead to
            // the alert.
            hideOverlay(panel);
            // The files written before a failure stay.
            if (result.first != count)
                panel.showLibrarianAlert(
                    "Export Failure",
                    writeFailureText(result.second, "The item could not be exported", kExportFailureText), true);
        });
}

// Keeps the allowed ASCII characters and drops everything else as whole characters. An "e"
// followed by the combining accent U+0301 disappears completely instead of leaving a bare "e". The
// result can be empty, which exportFilePaths provides for.
std::string LibrarianViewController::filteredFileName(const std::string& name, const std::string& allowedCharacters) {
    std::string kept;
    size_t at = 0;
    while (at < name.size()) {
        // One whole character: a code point and whatever extends it.
        const auto [code, length] = decode(name, at);
        size_t end = at + length;
        bool joins = false;
        // Extends the character for as long as the next code point modifies it or the previous one
        // was a joiner. Two emoji linked by U+200D thus count as one character.
        while (end < name.size()) {
            const auto [next, nextLength] = decode(name, end);
            if (!joins && !extendsCharacter(next)) break;
            joins = next == 0x200D;
            end += nextLength;
        }
        const bool single = end == at + length;
        // The test for ASCII has to come before the cast: U+0141 cut down to a char would be 0x41
        // and pass as "A". Invalid bytes arrive as U+FFFD and are dropped here too.
        if (single && code < 0x80 && allowedCharacters.find(char(code)) != std::string::npos) kept += char(code);
        at = end;
    }
    return kept;
}

// Returns one path for each index, in the same order, because exportItemsAtIndices receives both
// lists side by side. A single bad name gives nullopt for all.
std::optional<std::vector<std::string>> LibrarianViewController::exportFilePaths(const std::string& folder,
                                                                                 const std::vector<int64_t>& indices) {
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    // Presets carry the connected model's preset type, so that they can be imported back there.
    const std::string extension = impulseResponses ? "" : "." + AppSpecificUtils::presetFileTypes().front();
    const std::filesystem::path chosen = folderPath(folder);
    std::set<std::string> used;
    std::vector<std::string> paths;
    for (const int64_t index : indices) {
        // An index outside the names gives an empty name and so ends up with the fallback below,
        // instead of reading past the list.
        const std::string rowName = index >= 0 && size_t(index) < itemNames.size() ? itemNames[size_t(index)] : "";
        std::string base = filteredFileName(rowName, exportFileNameCharacters);
        // Nothing or only dots left would name the folder, its parent or a hidden file.
        if (base.find_first_not_of('.') == std::string::npos) {
            if (impulseResponses) {
                // Rows are counted from 0 and shown from 1, so index 0 becomes "Impulse Response
                // 1".
                base = "Impulse Response " + std::to_string(index + 1);
            } else {
                const std::string location = AppSpecificUtils::presetLocationName(index);
                // The first and last characters of the location are cut off, so "(12A)" would give
                // "Preset 12A". The location must not be empty, or substr throws.
                base = "Preset " + location.substr(1, location.size() - 2);
            }
        }
        // Two items never go to one file: a name already used in this export gets a number.
        std::string fileName = base + extension;
        // Names are compared in lower case, since many file systems treat "Lead" and "lead" as one
        // file. Rows named "Lead", "lead" and "LEAD" become "Lead", "lead 2" and "LEAD 3", each
        // followed by the extension, which is empty for impulse responses.
        for (int64_t number = 2; used.count(lowered(fileName)); ++number)
            fileName = base + " " + std::to_string(number) + extension;
        used.insert(lowered(fileName));
        const std::filesystem::path path = chosen / fileName;
        // The finished path must lie directly in the chosen folder under exactly this name. A name
        // such as "a/b" would have the parent "a" and fail, as would "..".
        if (path.lexically_normal().parent_path() != chosen || path.filename() != fileName) {
            printLine("!!!LibrarianViewController.performExportOperationWithURL: the file name " + fileName +
                      " leaves the chosen folder!!!");
            return std::nullopt;
        }
        paths.push_back(path.string());
    }
    return paths;
}

bool LibrarianViewController::confirmReplacingExistingFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> existing;
    for (const std::string& path : paths) {
        std::error_code error;
        // The overload with an error code does not throw. A path that cannot be examined counts as
        // not existing and is left out of the question.
        if (std::filesystem::exists(path, error)) existing.push_back(std::filesystem::path(path).filename().string());
    }
    if (existing.empty()) return true;
    std::string question;
    if (existing.size() == 1) {
        question = existing.front() + " already exists. Would you like to continue and replace it?";
    } else if (existing.size() < 10) {
        // From two to nine files are listed by name; from ten on only their number is given, which
        // keeps the alert readable.
        question = chosenfile::joinedNames(existing) + " already exist. Would you like to continue and replace them?";
    } else {
        question = std::to_string(existing.size()) +
                   " items selected for export already exist. Would you like to continue and replace them?";
    }
    // The pointer may be hidden at this point, and the alert needs it.
    kit::Cursor::unhide();
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(question);
    // The order of the buttons decides their answers: "Replace" must stay second to return
    // kReplace. If the two were swapped, Cancel would replace the files. Any other answer counts
    // as a refusal.
    alert->addButton(cancelText);
    alert->addButton("Replace");
    return alert->runModal() == kReplace;
}
