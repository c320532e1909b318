#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Url.h"
#include "View.h"

namespace kit {

class WebView;

struct UrlRequest {
    Url url;
    double timeout = 60;
};

enum class NavigationType { linkActivated, other };

struct NavigationAction {
    NavigationType type = NavigationType::other;
    std::optional<Url> url;
};

enum class NavigationPolicy { cancel, allow };

// Decides where a web view may go and hears how loads end. Kept weak by the view.
class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    virtual NavigationPolicy decidePolicy(WebView& view, const NavigationAction& action);
    virtual void didFinishNavigation(WebView& view);
    virtual void didFailNavigation(WebView& view, const std::string& error);
};

// Renders pages: the Qt backend's rich-text browser, a test's recorder. Main thread.
class WebBackend {
public:
    virtual ~WebBackend() = default;
    // Shows `html`; resources resolve through WebView::allowsResource.
    virtual void load(WebView& view, const std::string& html, const std::optional<Url>& baseURL) = 0;
    // Answers the height of the shown document, later (never inside the call).
    virtual void documentHeight(WebView& view, std::function<void(double)> answer) = 0;

    // Null when none is installed: pages load into nothing and measure 0 high.
    static WebBackend* shared();
    static void setShared(std::shared_ptr<WebBackend> backend);
};

// Shows local HTML pages and hands activated web links to its delegate. No scripts and no
// remote loads: loading an http(s) request fails at once; an activated link that is not http(s)
// is cancelled before the delegate is asked; resources resolve only to files inside the folder
// of a file base URL. Each load asks the delegate once, as type "other" with the loaded URL (for
// a string, its base URL or none). Main thread.
class WebView : public View {
public:
    using View::View;

    void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL);
    // Reads the file (at most 4 MiB) and shows it; resources may come from `readAccessURL`'s
    // folder.
    void loadFileURL(const Url& url, const Url& readAccessURL);
    void load(const UrlRequest& request);
    bool isLoading() const { return loading_; }
    // The height of the document, answered at a later pump.
    void documentHeight(std::function<void(double)> completion);

    std::shared_ptr<NavigationDelegate> navigationDelegate() const { return delegate_.lock(); }
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { delegate_ = std::move(delegate); }

    // The backend reports a link the user activated; answers what it must do.
    NavigationPolicy linkActivated(const Url& url);
    // Whether the page may read `url`: a file inside the folder its resources come from.
    bool allowsResource(const Url& url) const;
    const std::optional<Url>& baseURL() const { return baseURL_; }

private:
    void fail(std::string error);
    std::weak_ptr<NavigationDelegate> delegate_;
    std::optional<Url> baseURL_;
    std::optional<std::string> resourceFolder_;
    bool loading_ = false;
};

}  // namespace kit
