#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Url.h"

// The application's open and save panels for tones, impulse responses, binary preset exports
// and device backups. Each sets a panel up, runs it modally through the kit's panel presenter
// and answers the chosen location(s); none (or an empty list) when the user cancels. The tone
// and backup file types follow the vezurozer model, asked of the engine at each call. Main
// thread.
class FilePanels {
public:
    FilePanels() = delete;

    static std::optional<kit::Url> chooseToneFileToLoad();
    static std::vector<kit::Url> chooseToneFilesToImport();
    static std::optional<kit::Url> chooseFolderToExportTones();
    static std::optional<kit::Url> chooseToneFileToSave(const std::string& suggestedName);
    static std::optional<kit::Url> chooseToneFileToExport(const std::string& suggestedName);
    static std::optional<kit::Url> chooseToneFile(const std::string& suggestedName,
                                                  const std::string& title,
                                                  const std::string& prompt);
    static std::vector<kit::Url> chooseImpulseResponseFilesToImport();
    static std::optional<kit::Url> chooseFolderToExportImpulseResponses();
    static std::optional<kit::Url> chooseImpulseResponseFileToExport(const std::string& suggestedName);
    static std::optional<kit::Url> chooseFolderToExportBinaryPresets();
    // Titled "Restore " + the device name (the backup panel's counterpart); "Restore" without one.
    static std::optional<kit::Url> chooseBackupFileToRestore(const std::string& deviceName);
    static std::optional<kit::Url> chooseBackupFileToSave(const std::string& deviceName);
};
