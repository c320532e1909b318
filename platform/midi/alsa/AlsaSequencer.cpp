/*
 * Carries the backend's sequencer calls to alsa-lib on one handle, which is opened once and closed
 * with the object. openSystem opens the handle and gives it to a SystemSequencer, which owns it
 * from then on. Calls that create, change or send pass the library's status through unchanged,
 * while the listing calls turn the library's query loops into vectors.
 */
#include "AlsaSequencer.h"

#include <cerrno>

namespace {

// Has the variadic signature that the library's error handler type asks for, and drops the
// message.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class SystemSequencer : public AlsaSequencer {
public:
    explicit SystemSequencer(snd_seq_t* seq) : seq_(seq) {}
    ~SystemSequencer() override { snd_seq_close(seq_); }
    SystemSequencer(const SystemSequencer&) = delete;
    SystemSequencer& operator=(const SystemSequencer&) = delete;

    int clientId() override { return snd_seq_client_id(seq_); }
    int setClientName(const std::string& name) override {
        return snd_seq_set_client_name(seq_, name.c_str());
    }
    int createSimplePort(const std::string& name, unsigned capability, unsigned type) override {
        return snd_seq_create_simple_port(seq_, name.c_str(), capability, type);
    }
    int deleteSimplePort(int port) override { return snd_seq_delete_simple_port(seq_, port); }
    int connectFrom(int port, int senderClient, int senderPort) override {
        return snd_seq_connect_from(seq_, port, senderClient, senderPort);
    }
    std::vector<int> clients() override {
        std::vector<int> found;
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca(&info);
        // The query answers the next client above the number in info, so -1 starts the search at
        // client 0. Each answer overwrites info and so moves the search on.
        snd_seq_client_info_set_client(info, -1);
        while (snd_seq_query_next_client(seq_, info) >= 0) {
            found.push_back(snd_seq_client_info_get_client(info));
        }
        return found;
    }
    bool queryClient(int client, std::string* name, std::vector<Port>* ports) override {
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_client_info_alloca(&clientInfo);
        // A client that has left since it was listed ends here, with name and ports untouched.
        if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0) {
            return false;
        }
        *name = snd_seq_client_info_get_name(clientInfo);
        ports->clear();
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_port_info_alloca(&portInfo);
        snd_seq_port_info_set_client(portInfo, client);
        snd_seq_port_info_set_port(portInfo, -1);
        while (snd_seq_query_next_port(seq_, portInfo) >= 0) {
            // The name is copied into the Port's string here, before the next query overwrites
            // portInfo.
            ports->push_back({snd_seq_port_info_get_port(portInfo),
                              snd_seq_port_info_get_name(portInfo),
                              snd_seq_port_info_get_capability(portInfo)});
        }
        return true;
    }
    std::vector<pollfd> pollDescriptors() override {
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        // A count of zero or a negative errno gives an empty vector; cast unguarded, -1 would
        // become a huge size.
        std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
        if (count > 0) {
            snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
        }
        return fds;
    }
    int eventInput(snd_seq_event_t** event) override { return snd_seq_event_input(seq_, event); }
    int eventOutputDirect(snd_seq_event_t* event) override {
        return snd_seq_event_output_direct(seq_, event);
    }

private:
    snd_seq_t* seq_;
};

}  // namespace

AlsaSequencer::~AlsaSequencer() = default;

std::unique_ptr<AlsaSequencer> AlsaSequencer::openSystem(std::string* error) {
    snd_seq_t* seq = nullptr;
    // The library's own error print is silenced: the reason goes to the caller, once.
    snd_lib_error_set_handler(quietAlsaErrors);
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    // Null puts the library's default handler back. It is done before rc is checked, so success
    // and failure both restore it.
    snd_lib_error_set_handler(nullptr);
    if (rc < 0) {
        if (error != nullptr) {
            *error = snd_strerror(rc);
        }
        return nullptr;
    }
    return std::make_unique<SystemSequencer>(seq);
}
