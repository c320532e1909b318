#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The cloud of the demonstration mode: the simulated cloud service on loopback over HTTPS, in
// threads of this process, holding a demonstration account with a few tones of its own and tones
// that other users share. While it lives, this process's cloud client reaches it under every
// service host, and its test certificate authority is trusted by this process only (no file,
// no system store). Made before the engine starts, which builds the cloud client from the hosts;
// gone after the engine, when it puts the hosts and the client's endpoint back.
class DemoCloud {
public:
    // The demonstration account, as the help and the README give it.
    static constexpr const char* userName = "demo";
    static constexpr const char* password = "qor-demo";

    // A tone the service holds: its name, its owner, and the shipped preset file (in the
    // resource folder) whose settings it carries.
    struct Tone {
        const char* name;
        const char* owner;
        const char* presetFile;
    };
    // The model family the demonstration runs: each has tones of its own, made from its own
    // factory presets, since a preset of one family does not load into a vezurozer of the other.
    enum class Family { standard, acoustic };
    // A family's tones: the account's own, then the shared tones of other users.
    static const std::vector<Tone>& tones(Family family);
    // The service's id of a family's first tone; the others follow in order. The families' ids
    // differ: both demonstrations keep the account's tones in the same home, where a tone of
    // the other family under the same id would stand for this one.
    static uint64_t firstToneId(Family family) { return family == Family::acoustic ? 101 : 1; }

    // The privacy terms the service hands out (asset "privacypolicy_body"), which the account
    // creation asks the user to accept: an HTML page that says what the demonstration's service
    // is and what it keeps.
    static const char* termsHTML();

    // Starts the service with the family's tones made from the resource folder's preset files,
    // under `product` (the product the cloud client asks for) and the application's cloud key
    // `apiKey`. Throws std::runtime_error when a preset file cannot be read.
    DemoCloud(const std::string& resourceFolder, const std::string& apiKey, uint32_t product,
              Family family = Family::standard);
    // The demonstration cloud of this application for a family: the bundle's presets, the
    // application's cloud key (the built-in one, or the one the settings give) and its cloud
    // product.
    static std::shared_ptr<DemoCloud> forApplication(Family family = Family::standard);
    ~DemoCloud();
    DemoCloud(const DemoCloud&) = delete;
    DemoCloud& operator=(const DemoCloud&) = delete;

    uint16_t port() const;

    // The preset file at the path with its name replaced (and its tone id left out), as the
    // service stores a tone. Throws std::runtime_error when it cannot be read or is no preset.
    static std::string renamedPreset(const std::string& path, const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
