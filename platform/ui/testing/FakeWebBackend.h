#pragma once

#include <optional>
#include <string>
#include <vector>

#include "WebView.h"

namespace kit {

// Records what web views load; answers every document height with `height` (the view posts
// it, so it arrives at the next pump).
class FakeWebBackend : public WebBackend {
public:
    struct Load {
        std::string html;
        std::optional<std::string> baseURL;
    };
    void load(WebView&, const std::string& html, const std::optional<Url>& baseURL) override {
        loads.push_back({html, baseURL ? std::optional<std::string>(baseURL->absoluteString()) : std::nullopt});
    }
    void documentHeight(WebView&, std::function<void(double)> answer) override { answer(height); }

    std::vector<Load> loads;
    double height = 0;
};

}  // namespace kit
