/*
 * Runs the application's modal file panels through three helpers: one chosen location, several, or
 * a place to save to. The public methods supply the wording, the file types and the filter
 * description, then hand back the helper's answer unchanged. The panels only pick locations;
 * reading, writing and naming files inside a chosen folder is left to the caller. Each call builds
 * a new panel, so no selection or setting is carried over here from one call to the next.
 */
#include "FilePanels.h"

#include <memory>

#include "AppSpecificUtils.h"
#include "Panel.h"

namespace {

// One value instead of separate flags, so that files and folders can't both be made choosable and
// multiple selection goes with files.
enum class Choice { oneFile, severalFiles, oneFolder };

// The words before the patterns of a panel's file filter, by the kind of file it lists.
constexpr const char* kToneFiles = "Tone Files";
constexpr const char* kBackupFiles = "Backup Files";
constexpr const char* kImpulseResponseFiles = "WAVE Files";
constexpr const char* kBinaryPresetFiles = "Binary Preset Files";

// Prepares an open panel without running it, so both the single and the multiple chooser can use
// it and read the result in their own way.
std::shared_ptr<kit::OpenPanel> openPanel(const std::string& title, const std::string& prompt,
                                          Choice choice, std::vector<std::string> types,
                                          const char* description) {
    auto panel = std::make_shared<kit::OpenPanel>();
    panel->setTitle(title);
    panel->setPrompt(prompt);
    // These four settings all follow from choice: oneFolder turns files off and directories and
    // the creation of new ones on, and severalFiles alone permits more than one selection.
    panel->setCanChooseFiles(choice != Choice::oneFolder);
    panel->setCanChooseDirectories(choice == Choice::oneFolder);
    panel->setAllowsMultipleSelection(choice == Choice::severalFiles);
    panel->setCanCreateDirectories(choice == Choice::oneFolder);
    // Set for folder panels too, although their files can't be chosen.
    panel->setAllowedFileTypes(std::move(types));
    panel->setAllowedFileTypesDescription(description);
    return panel;
}

// Serves both oneFile and oneFolder. With severalFiles everything after the first selection would
// be lost, which is why chooseSeveral exists.
std::optional<kit::Url> chooseOne(const std::string& title, const std::string& prompt,
                                  Choice choice, std::vector<std::string> types, const char* description) {
    auto panel = openPanel(title, prompt, choice, std::move(types), description);
    // 1 is the result taken as confirmation; any other ends as no choice.
    if (panel->runModal() != 1) return std::nullopt;
    auto urls = panel->URLs();
    // Must come before front(), which is undefined on an empty list.
    if (urls.empty()) return std::nullopt;
    return urls.front();
}

// Cancelling and confirming with nothing selected look the same to the caller: an empty list.
std::vector<kit::Url> chooseSeveral(const std::string& title, const std::string& prompt,
                                    std::vector<std::string> types, const char* description) {
    auto panel = openPanel(title, prompt, Choice::severalFiles, std::move(types), description);
    if (panel->runModal() != 1) return {};
    return panel->URLs();
}

// The counterpart for a file that need not exist yet. The given name is put into the name field as
// a suggestion, and the answer is the panel's URL after the user's edits.
std::optional<kit::Url> save(const std::string& title, const std::string& prompt,
                             std::vector<std::string> types, const char* description, const std::string& name) {
    auto panel = std::make_shared<kit::SavePanel>();
    panel->setTitle(title);
    panel->setPrompt(prompt);
    // Allows a new folder to be made as the destination while saving.
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes(std::move(types));
    panel->setAllowedFileTypesDescription(description);
    panel->setNameFieldLabel("File Name:");
    panel->setNameFieldStringValue(name);
    if (panel->runModal() != 1) return std::nullopt;
    return panel->URL();
}

}  // namespace

// The file types are asked for again at each call, so a panel opened after a change of device
// lists the files of the current one.
std::optional<kit::Url> FilePanels::chooseToneFileToLoad() {
    return chooseOne("Load Tone", "Load", Choice::oneFile, AppSpecificUtils::presetFileTypes(), kToneFiles);
}

std::vector<kit::Url> FilePanels::chooseToneFilesToImport() {
    return chooseSeveral("Import Tone", "Import", AppSpecificUtils::presetFileTypes(), kToneFiles);
}

// Answers the folder, not file names; the tone types merely accompany the panel.
std::optional<kit::Url> FilePanels::chooseFolderToExportTones() {
    return chooseOne("Export Tones", "Export", Choice::oneFolder, AppSpecificUtils::presetFileTypes(), kToneFiles);
}

std::optional<kit::Url> FilePanels::chooseToneFileToSave(const std::string& suggestedName) {
    return chooseToneFile(suggestedName, "Save Tone", "Save");
}

std::optional<kit::Url> FilePanels::chooseToneFileToExport(const std::string& suggestedName) {
    return chooseToneFile(suggestedName, "Export Tone", "Export");
}

// Common path of the save and export variants, which differ in title and prompt alone. Callers
// with wording of their own can use it directly.
std::optional<kit::Url> FilePanels::chooseToneFile(const std::string& suggestedName,
                                                   const std::string& title,
                                                   const std::string& prompt) {
    return save(title, prompt, AppSpecificUtils::presetFileTypes(), kToneFiles, suggestedName);
}

std::vector<kit::Url> FilePanels::chooseImpulseResponseFilesToImport() {
    return chooseSeveral("Import Impulse Response", "Import Impulse Responses",
                         AppSpecificUtils::impulseResponseFileTypes(), kImpulseResponseFiles);
}

std::optional<kit::Url> FilePanels::chooseFolderToExportImpulseResponses() {
    return chooseOne("Export Impulse Response", "Export", Choice::oneFolder,
                     AppSpecificUtils::impulseResponseFileTypes(), kImpulseResponseFiles);
}

std::optional<kit::Url> FilePanels::chooseImpulseResponseFileToExport(const std::string& suggestedName) {
    return save("Export Impulse Response", "Export", AppSpecificUtils::impulseResponseFileTypes(),
                kImpulseResponseFiles, suggestedName);
}

// Title and prompt are the same text here, unlike in the other folder panels.
std::optional<kit::Url> FilePanels::chooseFolderToExportBinaryPresets() {
    return chooseOne("Export Binary Presets", "Export Binary Presets", Choice::oneFolder,
                     AppSpecificUtils::binaryPresetFileTypes(), kBinaryPresetFiles);
}

// The device name affects the title only: "Studio" gives "Restore Studio", and an empty name
// avoids a trailing blank.
std::optional<kit::Url> FilePanels::chooseBackupFileToRestore(const std::string& deviceName) {
    return chooseOne(deviceName.empty() ? "Restore" : "Restore " + deviceName, "Restore", Choice::oneFile,
                     AppSpecificUtils::archiveFileTypes(), kBackupFiles);
}

// The device name serves twice, in the title and as the suggested file name.
std::optional<kit::Url> FilePanels::chooseBackupFileToSave(const std::string& deviceName) {
    return save("Back up " + deviceName, "Back up", AppSpecificUtils::archiveFileTypes(), kBackupFiles, deviceName);
}
