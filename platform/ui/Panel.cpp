#include "Panel.h"

#include <algorithm>
#include <cctype>

#include "Kit.h"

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

// The path with the first allowed type appended unless it already ends in one.
std::string withAllowedExtension(const std::string& path, const std::vector<std::string>& types) {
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

}  // namespace

PanelPresenter* PanelPresenter::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installed().get();
}

void PanelPresenter::setShared(std::shared_ptr<PanelPresenter> presenter) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(presenter);
}

long SavePanel::runModal() {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    paths_.clear();
    PanelPresenter* presenter = PanelPresenter::shared();
    if (presenter == nullptr) {
        debugLine("kit: no panel presenter; the panel \"" + spec_.title + "\" is cancelled");
        return 0;
    }
    PanelAnswer answer = presenter->runModal(spec_);
    if (!answer.ok || answer.paths.empty()) {
        return 0;
    }
    for (auto& path : answer.paths) {
        paths_.push_back(spec_.kind == PanelKind::save ? withAllowedExtension(path, spec_.allowedFileTypes) : path);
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
