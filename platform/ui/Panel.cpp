#include "Panel.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Application.h"
#include "FrameStore.h"
#include "Kit.h"
#include "PanelFileName.h"

namespace kit {
namespace {

std::shared_ptr<PanelPresenter>& installed() {
    static std::shared_ptr<PanelPresenter> presenter;
    return presenter;
}

bool sameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Where the panels of one kind last were: open or save, files or folders, and their types.
std::string folderKey(const PanelSpec& spec) {
    std::string key = "KitPanelFolder ";
    key += spec.kind == PanelKind::save ? "save" : spec.canChooseFiles ? "open" : "folder";
    for (const auto& type : spec.allowedFileTypes) {
        key += " " + type;
    }
    return key;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

// The folder a panel opens in when its caller names none: the one last used for this kind of
// panel while it still exists, else the user's home (never the program's working folder).
std::string startFolder(const PanelSpec& spec) {
    if (!spec.directory.empty()) {
        return spec.directory;
    }
    const auto remembered = FrameStore::shared().read(folderKey(spec));
    if (remembered && isFolder(*remembered)) {
        return *remembered;
    }
    return homeFolder();
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string pathWithAllowedType(const std::string& path, const std::vector<std::string>& types) {
    if (types.empty()) {
        return path;
    }
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        const std::string extension = name.substr(dot + 1);
        if (std::any_of(types.begin(), types.end(), [&](const std::string& t) { return sameLetters(t, extension); })) {
            return path;
        }
    }
    return path + "." + types.front();
}

PanelPresenter* PanelPresenter::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installed().get();
}

void PanelPresenter::setShared(std::shared_ptr<PanelPresenter> presenter) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(presenter);
}

// A panel whose caller names no folder opens in the folder last used by a panel of its kind (open
// or save, files or folders, the same types), else in the user's home: the folder chosen by a
// folder panel, the folder of the file chosen by a file panel.
long SavePanel::runModal() {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    paths_.clear();
    if (Application::isTerminating()) {
        return 0;  // the quit goes on; nobody is asked any more
    }
    PanelPresenter* presenter = PanelPresenter::shared();
    if (presenter == nullptr) {
        debugLine("kit: no panel presenter; the panel \"" + spec_.title + "\" is cancelled");
        return 0;
    }
    PanelSpec shown = spec_;
    shown.directory = startFolder(spec_);
    PanelAnswer answer;
    {
        const ModalSessionMark session;
        answer = presenter->runModal(shown);
    }
    if (!answer.ok || answer.paths.empty()) {
        return 0;
    }
    for (auto& path : answer.paths) {
        paths_.push_back(spec_.kind == PanelKind::save ? pathWithAllowedType(path, spec_.allowedFileTypes) : path);
    }
    // A folder panel remembers the folder chosen (the next one opens in it, not above it); a file
    // panel the folder the file lies in.
    const bool choseFolder = spec_.kind == PanelKind::open && spec_.canChooseDirectories && isFolder(paths_.front());
    const std::string used = choseFolder ? paths_.front() : parentFolder(paths_.front());
    if (isFolder(used)) {
        FrameStore::shared().write(folderKey(spec_), used);
    }
    return 1;
}

std::optional<Url> SavePanel::URL() const {
    if (paths_.empty()) {
        return std::nullopt;
    }
    return Url::fileURL(paths_.front());
}

std::vector<Url> OpenPanel::URLs() const {
    std::vector<Url> urls;
    for (const auto& path : paths_) {
        urls.push_back(Url::fileURL(path));
    }
    return urls;
}

}  // namespace kit
