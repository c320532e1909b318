#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "IDevicePort.h"
#include "IDevicePortObserver.h"
#include "ZqString.h"
#include "ZqVariant.h"

// Stands in for one of the engine's command services on a client port: a receive loop reads
// command headers until "WillClose" stops it (and waits for it); "WillDestroy" from the port it
// serves makes it forget the port. The names it was told are kept in order.
class FakeCommandService : public IDevicePortObserver {
public:
    explicit FakeCommandService(IDevicePort* port) : port_(port) {
        port->AddObserver(this);
        running_ = true;
        loop_ = std::thread([this] {
            uint8_t header[8];
            while (running_.load()) {
                port_.load()->ReadExact(header, sizeof header);
            }
        });
    }
    ~FakeCommandService() override {
        stopLoop();
        if (IDevicePort* port = port_.load()) {
            port->RemoveObserver(this);
        }
    }
    void OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) override {
        names.push_back(name.text());
        if (name == "WillClose") {
            stopLoop();
        } else if (name == "WillDestroy" && port == port_.load()) {
            port_.store(nullptr);
        }
    }
    bool attached() const { return port_.load() != nullptr; }

    // Written on the posting thread; read by the test after the port has been closed.
    std::vector<std::string> names;

private:
    void stopLoop() {
        running_ = false;
        if (loop_.joinable()) {
            loop_.join();
        }
    }
    std::atomic<IDevicePort*> port_;
    std::atomic<bool> running_{false};
    std::thread loop_;
};
