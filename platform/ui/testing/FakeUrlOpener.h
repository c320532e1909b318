#pragma once

#include <string>
#include <vector>

#include "Workspace.h"

namespace kit {

// Records the URLs the workspace hands on, as their absolute strings.
class FakeUrlOpener : public UrlOpener {
public:
    bool open(const Url& url) override {
        opened.push_back(url.absoluteString());
        return true;
    }
    std::vector<std::string> opened;
};

}  // namespace kit
