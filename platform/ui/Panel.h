#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Object.h"
#include "Url.h"

namespace kit {

enum class PanelKind { open, save };

// What a file panel is asked to show.
struct PanelSpec {
    PanelKind kind = PanelKind::open;
    std::string title;
    std::string prompt;
    std::string message;
    std::vector<std::string> allowedFileTypes;  // extensions without the dot; empty: any
    // What the allowed types hold, in words ("Tones"), shown before their patterns in the filter.
    std::string allowedFileTypesDescription;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = true;
    std::string nameFieldLabel;
    std::string nameFieldStringValue;
    std::string directory;
};

struct PanelAnswer {
    bool ok = false;
    std::vector<std::string> paths;
};

// Shows file panels: the Qt backend's file dialogs, a test's script. Main thread.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    virtual PanelAnswer runModal(const PanelSpec& spec) = 0;

    // Null when none is installed: a panel then answers as cancelled, with one diagnostic line.
    static PanelPresenter* shared();
    static void setShared(std::shared_ptr<PanelPresenter> presenter);
};

// A panel asking where to save. An answer whose extension is none of the allowed types gets the
// first one appended. Main thread.
class SavePanel : public Object {
public:
    SavePanel() { spec_.kind = PanelKind::save; }

    void setTitle(std::string title) { spec_.title = std::move(title); }
    void setPrompt(std::string prompt) { spec_.prompt = std::move(prompt); }
    void setMessage(std::string message) { spec_.message = std::move(message); }
    void setAllowedFileTypes(std::vector<std::string> types) { spec_.allowedFileTypes = std::move(types); }
    void setAllowedFileTypesDescription(std::string text) { spec_.allowedFileTypesDescription = std::move(text); }
    void setCanCreateDirectories(bool can) { spec_.canCreateDirectories = can; }
    void setNameFieldLabel(std::string label) { spec_.nameFieldLabel = std::move(label); }
    void setNameFieldStringValue(std::string value) { spec_.nameFieldStringValue = std::move(value); }
    void setDirectoryURL(const Url& url) { spec_.directory = url.path(); }
    const PanelSpec& spec() const { return spec_; }

    // 1 for OK, 0 for Cancel.
    long runModal();
    // The chosen file; none after a cancel.
    std::optional<Url> URL() const;

protected:
    PanelSpec spec_;
    std::vector<std::string> paths_;
};

// A panel choosing files or folders to open.
class OpenPanel : public SavePanel {
public:
    OpenPanel() { spec_.kind = PanelKind::open; }

    void setCanChooseFiles(bool can) { spec_.canChooseFiles = can; }
    void setCanChooseDirectories(bool can) { spec_.canChooseDirectories = can; }
    void setAllowsMultipleSelection(bool allows) { spec_.allowsMultipleSelection = allows; }
    std::vector<Url> URLs() const;
};

}  // namespace kit
