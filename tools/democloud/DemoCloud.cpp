/*
 * Sets up a simulated cloud in this process and points the process's cloud client at it. The
 * constructor fills the service with users, terms and tones made from shipped preset files, then
 * redirects the service hosts and the client's endpoint, both of which are process-wide state. The
 * destructor undoes the redirection and stops the server. Because the previous hosts are saved and
 * put back, nested lifetimes must end in reverse order.
 */
#include "DemoCloud.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdexcept>

#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "CloudSimServer.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

// The shipped preset files are a few kilobytes; anything far larger is not one of them.
constexpr uint64_t maxPresetFileBytes = 1024 * 1024;

}  // namespace

std::string DemoCloud::renamedPreset(const std::string& path, const std::string& name) {
    ZqBuffer bytes;
    // A negative result covers any failed read; the size limit is passed along with the path.
    if (ZqFile::readFile(ZqString(path.c_str()), maxPresetFileBytes, bytes) < 0) {
        throw std::runtime_error("the preset file " + path + " cannot be read");
    }
    rapidjson::Document document;
    document.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    // The order of the tests matters: RapidJSON's operator[] requires the member to exist, so each
    // level is checked before it is entered.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("data") ||
        !document["data"].IsObject() || !document["data"].HasMember("meta") ||
        !document["data"]["meta"].IsObject()) {
        throw std::runtime_error("the preset file " + path + " is not a preset");
    }
    rapidjson::Value& meta = document["data"]["meta"];
    // AddMember does not look for an existing member, so without this removal the object would
    // hold two names. Removing a member that is absent does nothing.
    meta.RemoveMember("name");
    meta.RemoveMember("tnid");
    // Passing the allocator makes the value copy the string into the document.
    meta.AddMember("name", rapidjson::Value(name.c_str(), document.GetAllocator()), document.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

const std::vector<DemoCloud::Tone>& DemoCloud::tones(Family family) {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid. The order is significant, as it decides the ids the tones get.
    static const std::vector<Tone> standard = {
        {"Demo Sparkle", DemoCloud::userName, "1. Clean Sparkle.qorzqp"},
        {"Demo Crunch", DemoCloud::userName, "2. Thick Crunch.qorzqp"},
        {"Demo Lead", DemoCloud::userName, "17. Sunrise Lead.qorzqp"},
        {"Stadium Rock", "tonesmith", "14. Arena Rock.qorzqp"},
        {"Slow Burn Blues", "tonesmith", "21. Slow Blues.qorzqp"},
        {"Rainy Day Chorus", "studio_k", "24. Rainy Day.qorzqp"},
        {"Soaked Solo", "studio_k", "30. Wet Solo.qorzqp"},
    };
    static const std::vector<Tone> acoustic = {
        {"Demo Strum", DemoCloud::userName, "4. Strumming.qorazqp"},
        {"Demo Fingers", DemoCloud::userName, "12. TUBE Finger.qorazqp"},
        {"Demo Nylon", DemoCloud::userName, "15. NYLON Lead.qorazqp"},
        {"Campfire Duo", "tonesmith", "18. Twin guitar.qorazqp"},
        {"Concert Nylon", "tonesmith", "16. NYLON in concert.qorazqp"},
        {"Open Air", "studio_k", "17. Ambient.qorazqp"},
        {"Bright Piezo", "studio_k", "1. Piezo guitar.qorazqp"},
    };
    return family == Family::acoustic ? acoustic : standard;
}

const char* DemoCloud::termsHTML() {
    // Repeats facts held elsewhere: the demonstration account's name and password, the other
    // owners, and the counts of three own and two plus two shared tones in both families. A change
    // to those must be made here too.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Demonstration terms</title></head><body>"
           "<h2>Terms of the demonstration cloud</h2>"
           "<p>This cloud is the demonstration's own: a simulated service that runs inside Qor Dozore on "
           "this computer while the demonstration runs. Nothing you enter here leaves this computer, and no "
           "real account is made.</p>"
           "<p>An account you create here, and what you save to it, lasts until the demonstration quits. "
           "Every demonstration starts its cloud afresh, so you sign in again after each start. It then holds "
           "three accounts: the demonstration account (user name <b>demo</b>, password <b>qor-demo</b>) with "
           "three tones of its own, and two made-up users, <b>tonesmith</b> and <b>studio_k</b>, who share two "
           "tones each. The seven tones are made from the factory presets and are public: a search of any "
           "signed-in user finds them. The demonstration gives no password for tonesmith or studio_k.</p>"
           "<p>Any program on this computer that knows a user name and password of this service can sign in "
           "to it while it runs: choose a password you use nowhere else.</p>"
           "</body></html>";
}

// Members are destroyed in reverse order, so the service goes before the server it was built on.
// The endpoint lives here because the client is given its address.
struct DemoCloud::Impl {
    cloudsim::CloudSimServer server{cloudsim::CloudSimServer::Scheme::kHttps};
    std::unique_ptr<cloudsim::CloudService> service;
    UxWebTestEndpoint endpoint;
    // Taken while Impl is being constructed, before the constructor's body replaces the hosts.
    CloudServiceHosts::Table savedHosts = CloudServiceHosts::current();
};

DemoCloud::DemoCloud(const std::string& resourceFolder, const std::string& apiKey, uint32_t product,
                     Family family)
    : impl_(std::make_unique<Impl>()) {
    impl_->service = std::make_unique<cloudsim::CloudService>(impl_->server, apiKey);
    cloudsim::CloudService& service = *impl_->service;
    service.addUser({userName, "demo@example.invalid", password, false, ""});
    service.addUser({"tonesmith", "tonesmith@example.invalid", "not-for-the-demo-1", false, ""});
    service.addUser({"studio_k", "studio_k@example.invalid", "not-for-the-demo-2", false, ""});
    service.setAsset("privacypolicy_body", termsHTML());
    // Must come before the tones are added, since they are numbered from here: 1 to 7 for the
    // standard family, 101 to 107 for the acoustic one.
    service.setNextToneId(firstToneId(family));
    // A preset that cannot be read throws from this loop. The destructor does not run then, so the
    // process-wide hosts and endpoint must not be changed until the loop is done.
    for (const Tone& tone : tones(family)) {
        service.addTone(tone.owner, tone.name, renamedPreset(resourceFolder + "/" + tone.presetFile, tone.name),
                        product, true);
    }

    // Every host index reaches the service, so no choice of server leaves the demonstration.
    CloudServiceHosts::Table hosts;
    hosts.fill("127.0.0.1");
    CloudServiceHosts::set(hosts);
    impl_->endpoint.secure = true;
    impl_->endpoint.port = impl_->server.port();
    impl_->endpoint.certificateAuthority = cloudsim::TlsMaterial::instance().caCertificate;
    // The endpoint is filled in completely before the client learns of it. Its address is stable
    // because Impl is on the heap.
    UxWeb::setTestEndpoint(&impl_->endpoint);
}

DemoCloud::~DemoCloud() {
    // The client lets go of the endpoint first, as the endpoint is freed with Impl right after
    // this body.
    UxWeb::setTestEndpoint(nullptr);
    CloudServiceHosts::set(impl_->savedHosts);
    impl_->server.stop();
}

uint16_t DemoCloud::port() const {
    return impl_->server.port();
}
