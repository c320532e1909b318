// The agreement text of the cloud asset manager: fetched from the service once per run, kept in
// memory and in "eula.json" in the cache folder for a later run that cannot reach the service.
#include <mutex>

#include "CloudAssetManager.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

constexpr const char* kEulaFileName = "eula.json";
constexpr const char* kEulaMember = "eula";
// A cache file larger than this is not read: it counts as unreadable.
constexpr int64_t kEulaFileMaxBytes = 1024 * 1024;

}  // namespace

std::string CloudAssetManager::eulaTextCopy() const {
    std::lock_guard<std::mutex> guard(eulaMutex_);
    return eulaText_;
}

std::string CloudAssetManager::getEulaText() {
    if (eulaTextCopy().empty()) {
        fetchEulaText();
    }
    return eulaTextCopy();
}

void CloudAssetManager::fetchEulaText() {
    if (!eulaTextCopy().empty()) {
        return;
    }
    ZqString text;
    const bool fetched = UxWeb::getInstance()->getStandardEula(text);
    if (!fetched || text.length() == 0) {
        // An empty text counts as a failure: the cache file is read and left as it is.
        loadCachedEulaText();
        return;
    }
    ZqVariant content(kVarDictionary);
    content[kEulaMember] = text;
    ZqBuffer json(kZqBufferGrowDoubling, 256);
    if (content.toJSON(json)) {
        // Replaced whole through a temporary beside it; a failed write keeps the text in memory.
        ZqFile file(ZqString((cacheRoot_ + "/" + kEulaFileName).c_str()));
        file.writeAll(json);
    }
    std::lock_guard<std::mutex> guard(eulaMutex_);
    eulaText_.assign(text.text(), text.length());
}

void CloudAssetManager::loadCachedEulaText() {
    if (!eulaTextCopy().empty()) {
        return;
    }
    ZqFile file(ZqString((cacheRoot_ + "/" + kEulaFileName).c_str()));
    if (file.open(true, false, false) != 0) {
        return;
    }
    const int64_t size = file.size();
    ZqBuffer bytes(kZqBufferGrowDoubling, 256);
    const bool read = size >= 0 && size <= kEulaFileMaxBytes &&
                      file.readAll(bytes, static_cast<uint64_t>(kEulaFileMaxBytes)) == 0;
    file.close();
    ZqVariant content;
    if (!read || !ZqVariant::fromJSON(bytes, content)) {
        return;
    }
    const ZqString text(content.get(kEulaMember), false);
    if (text.length() == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(eulaMutex_);
    eulaText_.assign(text.text(), text.length());
}
