#pragma once

#include <initializer_list>
#include <string>
#include <thread>

// What the bridge's test fakes share: a call written as "Name(arg, arg, ...)", and a callback
// run on the calling thread or on a new thread joined at once.
namespace fakecalls {

inline std::string format(const char* name, std::initializer_list<std::string> args) {
    std::string call = std::string(name) + "(";
    bool first = true;
    for (const std::string& text : args) {
        call += (first ? "" : ", ") + text;
        first = false;
    }
    return call + ")";
}

template <typename Body>
void run(Body body, bool onNewThread) {
    if (onNewThread) {
        std::thread(body).join();
    } else {
        body();
    }
}

}  // namespace fakecalls
