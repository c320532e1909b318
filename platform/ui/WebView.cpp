/*
 * Loads local HTML into a shared backend and reports the outcome to a weakly held delegate.
 * loadFileURL reads the page and passes it to loadHTMLString, which asks the delegate, records the
 * base URL and resource folder, and hands the page to the backend. Ends of loads are posted to the
 * main queue instead of being reported from inside the call. The backend in turn asks
 * linkActivated about links and allowsResource about files.
 */
#include "WebView.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Kit.h"
#include "MainQueue.h"

namespace kit {
namespace {

constexpr std::streamsize maximumPageSize = 4 * 1024 * 1024;

// A function-local static is built on first use, so it is ready whatever the order in which other
// statics are initialised.
std::shared_ptr<WebBackend>& installed() {
    static std::shared_ptr<WebBackend> backend;
    return backend;
}

// realpath follows symbolic links, removes "." and "..", and fails for a path that does not exist,
// so a missing file gives no value. allowsResource compares two paths that both went through here.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// Cuts at the last slash: "/a/b.html" gives "/a" and "/b.html" gives "/". A path with no slash
// also gives "/".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool isWeb(const Url& url) {
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty();
}

}  // namespace

NavigationPolicy NavigationDelegate::decidePolicy(WebView&, const NavigationAction&) {
    return NavigationPolicy::allow;
}
void NavigationDelegate::didFinishNavigation(WebView&) {}
void NavigationDelegate::didFailNavigation(WebView&, const std::string&) {}

WebBackend* WebBackend::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installed().get();
}

void WebBackend::setShared(std::shared_ptr<WebBackend> backend) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(backend);
}

void WebView::loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    if (auto delegate = delegate_.lock()) {
        // Asked before anything is recorded, so a cancel returns with this method's state
        // untouched and no end reported. Without a delegate the load goes ahead.
        if (delegate->decidePolicy(*this, {NavigationType::other, baseURL}) == NavigationPolicy::cancel) {
            return;
        }
    }
    baseURL_ = baseURL;
    // Without a file base URL the folder stays empty, and allowsResource then refuses every URL.
    resourceFolder_.reset();
    if (baseURL && baseURL->isFileURL()) {
        // A base naming a folder ends in "/"; otherwise it names a file in its folder.
        const std::string path = baseURL->path();
        resourceFolder_ = resolved(!path.empty() && path.back() == '/' ? path : folderOf(path));
    }
    loading_ = true;
    if (WebBackend* backend = WebBackend::shared()) {
        backend->load(*this, html, baseURL);
    }
    mainQueue().async([weak = weakSelf<WebView>()] {
        auto view = weak.lock();
        // A failure since then has cleared loading_, and its own report stands. Two loads queued
        // in a row finish once: the first block clears the flag and the second finds it false.
        if (!view || !view->loading_) {
            return;
        }
        view->loading_ = false;
        if (auto delegate = view->delegate_.lock()) {
            delegate->didFinishNavigation(*view);
        }
    });
}

void WebView::loadFileURL(const Url& url, const Url& readAccessURL) {
    KIT_ASSERT_MAIN_THREAD();
    if (!url.isFileURL() || !readAccessURL.isFileURL()) {
        fail("only local files are shown");
        return;
    }
    std::ifstream in(url.path(), std::ios::binary);
    if (!in) {
        fail("the page cannot be read");
        return;
    }
    std::string html(static_cast<std::size_t>(maximumPageSize) + 1, '\0');
    // Asks for one byte beyond the limit, so 4194305 bytes read mean the file is too large,
    // without reading the rest of it.
    in.read(html.data(), maximumPageSize + 1);
    const std::streamsize got = in.gcount();
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only the
    // bad bit tells of a read error.
    if (in.bad()) {
        fail("the page cannot be read");
        return;
    }
    if (got > maximumPageSize) {
        fail("the page is larger than 4 MiB");
        return;
    }
    html.resize(static_cast<std::size_t>(got));
    loadHTMLString(html, url);
    // Resources may come from the folder read access was given to (a file's own folder).
    const std::string access = readAccessURL.path();
    struct stat info {};
    const bool isFolder = ::stat(access.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    resourceFolder_ = resolved(isFolder ? access : folderOf(access));
}

void WebView::load(const UrlRequest& request) {
    KIT_ASSERT_MAIN_THREAD();
    if (auto delegate = delegate_.lock()) {
        // No request succeeds here, but a delegate that cancels can deal with the URL itself and
        // then hears of no failure.
        if (delegate->decidePolicy(*this, {NavigationType::other, request.url}) == NavigationPolicy::cancel) {
            return;
        }
    }
    fail(isWeb(request.url) ? "remote pages are not loaded" : "only local files are shown");
}

void WebView::fail(std::string error) {
    // Cleared at once, so a finish that an earlier load has queued finds nothing to report.
    loading_ = false;
    mainQueue().async([weak = weakSelf<WebView>(), error = std::move(error)] {
        auto view = weak.lock();
        if (!view) {
            return;
        }
        if (auto delegate = view->delegate_.lock()) {
            delegate->didFailNavigation(*view, error);
        }
    });
}

void WebView::documentHeight(std::function<void(double)> completion) {
    KIT_ASSERT_MAIN_THREAD();
    if (!completion) {
        return;
    }
    WebBackend* backend = WebBackend::shared();
    if (backend == nullptr) {
        // Without a backend the answer still goes through the queue, so the completion is not run
        // inside this call.
        mainQueue().async([completion = std::move(completion)] { completion(0); });
        return;
    }
    backend->documentHeight(*this, [completion = std::move(completion)](double height) {
        mainQueue().async([completion, height] { completion(height); });
    });
}

// Every path answers cancel, so the backend never follows a link itself. A delegate that wants the
// link opened elsewhere does so in decidePolicy and cancels; an allow only produces a failure
// report.
NavigationPolicy WebView::linkActivated(const Url& url) {
    KIT_ASSERT_MAIN_THREAD();
    if (!isWeb(url)) {
        debugLine("kit: a link with the scheme \"" + url.scheme() + "\" was cancelled");
        return NavigationPolicy::cancel;
    }
    const auto keepAlive = weak_from_this().lock();
    auto delegate = delegate_.lock();
    if (!delegate) {
        return NavigationPolicy::cancel;  // no remote loads, and nobody to open it elsewhere
    }
    if (delegate->decidePolicy(*this, {NavigationType::linkActivated, url}) == NavigationPolicy::allow) {
        fail("remote pages are not loaded");
    }
    return NavigationPolicy::cancel;
}

bool WebView::allowsResource(const Url& url) const {
    KIT_ASSERT_MAIN_THREAD();
    if (!resourceFolder_ || !url.isFileURL()) {
        return false;
    }
    const auto file = resolved(url.path());
    const std::string& root = *resourceFolder_;
    // The prefix must end at a separator: the folder "/a/site" admits "/a/site/x.png" but not
    // "/a/site2/x.png", whose next character is "2". The size test comes first, which keeps that
    // index in range and refuses the folder itself. For "/" the separator is already part of the
    // prefix.
    return file && file->size() > root.size() + 1 && file->compare(0, root.size(), root) == 0 &&
           (root == "/" || (*file)[root.size()] == '/');
}

}  // namespace kit
