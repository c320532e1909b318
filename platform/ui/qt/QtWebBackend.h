#pragma once

#include <map>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "WebView.h"

namespace kit::qt {

class WindowHost;
class WebBrowser;

// Shows web views as rich-text browsers over their views: links go to the kit's policy (the
// browser follows none itself), resources load only from files the view allows (inside the base
// folder), nothing is fetched from the network, and the document's height is answered at a later
// pump. Main thread.
class QtWebBackend final : public WebBackend {
public:
    ~QtWebBackend() override;
    void load(WebView& view, const std::string& html, const std::optional<Url>& baseURL) override;
    void documentHeight(WebView& view, std::function<void(double)> answer) override;

    // The browser showing `view`, if any.
    QWidget* browserOf(const WebView& view) const;
    // Places the browsers of the host's window over their views (window hosts call it).
    static void placeViews(WindowHost& host);

private:
    struct Entry {
        std::weak_ptr<WebView> view;
        QPointer<WebBrowser> browser;
    };
    void forgetDeadViews();
    std::map<const WebView*, Entry> entries_;
};

}  // namespace kit::qt
