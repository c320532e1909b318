// The device state stream reader (zedor/TaggedValueCodec.h): a preset as the vezurozer sends it,
// tagged records reported to a delegate (docs/DeviceStateStream.md).
//
// The first byte chooses the reader's scratch size (low two bits) and the handler call, counted
// from 1, that answers -7 (the upper six bits; 0 for none); the rest is the stream.
//
// Properties: the records reported, in order and with their values (a string as far as the
// scratch area keeps it, an array's delivered items), and the parse's result equal what a model
// of the stream gives; a second parse of the same stream with the same codec reports the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EditorLibrarianPresetParserDelegate.h"
#include "FuzzSupport.h"
#include "TaggedValue.h"
#include "TaggedValueCodec.h"

namespace {

// Indexed by the low two bits of the first byte. By the model's arithmetic, 256 keeps up to 255
// characters or 64 array items, 0 keeps nothing, 5 keeps 4 characters or 1 item, and 9 keeps 8
// characters or 2 items.
constexpr uint32_t kScratchSizes[] = {256, 0, 5, 9};
// Negative, so that it counts as a refusal, and different from the model's own -1 and -1000, so
// that a result of -7 can only come from a handler's answer.
constexpr int32_t kRefusal = -7;

// Model::read() builds the same text by hand from the raw bytes, and the two are compared as
// strings, so a change of wording here needs the same change there.
std::string describe(const TaggedValue& value) {
    std::string out = "tag " + std::to_string(value.type);
    switch (value.type) {
        case kTagBool:
        case kTagInt:
        case kTagFloat:
        case kTagSymbol:
            out += " word " + std::to_string(value.word);
            break;
        case kTagString:
            out += " text \"" + std::string(value.text) + "\"";
            break;
        case kTagArray:
            out += " items";
            // Counts the items that were delivered, not the count the stream states; the two
            // differ when the scratch area is too small for the array.
            for (uint32_t i = 0; i < value.deliveredCount; ++i) {
                out += " " + std::to_string(value.array[i]);
            }
            break;
        default:
            break;
    }
    return out;
}

// Both the codec's delegate and the model report here: one line per record, and the refusal
// answered at the chosen call.
class Events : public EditorLibrarianPresetParserDelegate {
public:
    explicit Events(uint32_t refuseAt) : refuseAt_(refuseAt) {}

    std::vector<std::string> lines;

    // The line is stored before the count is compared, so the refused record is itself in the
    // list. The test is for equality: one call answers -7, and calls after it answer 0 again. A
    // refuseAt_ of 0 matches no call, since the size is at least 1 here.
    int32_t note(std::string line) {
        lines.push_back(std::move(line));
        return lines.size() == refuseAt_ ? kRefusal : 0;
    }
    int32_t HandleAsset(uint32_t symbol) override {
        return note("asset " + std::to_string(symbol));
    }
    int32_t HandleStateValue(uint32_t key, const TaggedValue* value) override {
        return note("state " + std::to_string(key) + " " + describe(*value));
    }
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override {
        return note("global " + std::to_string(key) + " " + describe(*value));
    }
    int32_t HandleSlotStart(uint32_t symbol) override {
        return note("slot start " + std::to_string(symbol));
    }
    int32_t HandleSlotEnd(uint32_t symbol) override {
        return note("slot end " + std::to_string(symbol));
    }
    int32_t HandleSectionStart(uint32_t id, uint32_t arg) override {
        return note("section start " + std::to_string(id) + " " + std::to_string(arg));
    }
    int32_t HandleSectionEnd(uint32_t id, uint32_t arg) override {
        return note("section end " + std::to_string(id) + " " + std::to_string(arg));
    }

private:
    uint32_t refuseAt_;
};

// The stream as its documentation describes it, read into the same delegate.
class Model {
public:
    // Keeps references to the bytes and the events, so both must outlive the model. An object
    // serves one parse, because position_ is not set back.
    Model(const std::vector<uint8_t>& bytes, uint32_t scratch, Events& events)
        : bytes_(bytes), scratch_(scratch), events_(events) {}

    // Gives -1 for an empty stream, a handler's negative answer to a global value or a section
    // record, and 0 otherwise, including for a stream that breaks off inside a record: what was
    // reported up to there stands.
    int32_t parse() {
        if (bytes_.empty()) {
            return -1;
        }
        uint32_t id = 0;
        uint32_t arg = 0;
        while (position_ < bytes_.size()) {
            uint32_t key = 0;
            Value value;
            if (!word(key) || !read(value)) {
                return 0;
            }
            // Only 0x80000000 to 0x80000006 are markers; a key such as 0x80000007 is reported as a
            // global value like any small key.
            if (key < 0x80000000u || key > 0x80000006u) {
                const int32_t answer =
                    events_.note("global " + std::to_string(key) + " " + value.text);
                if (answer < 0) {
                    return answer;
                }
                continue;
            }
            if (key == 0x80000002u) {
                // Only the id is cleared after an end, the argument stays. After id 2, start 5, a
                // first end reports "2 5" and a second one straight after it "0 5".
                const int32_t answer =
                    events_.note("section end " + std::to_string(id) + " " + std::to_string(arg));
                if (answer < 0) {
                    return answer;
                }
                id = 0;
            } else if (key == 0x80000001u) {
                // A payload that is not one 32-bit word leaves scalar at 0, so a string here
                // starts a section with argument 0.
                arg = value.scalar;
                const int32_t answer =
                    events_.note("section start " + std::to_string(id) + " " + std::to_string(arg));
                if (answer < 0) {
                    return answer;
                }
                // The id alone selects the tone section. A refusal inside it surfaces only as
                // false, so the parse then ends with 0 and not with the handler's answer.
                if (id == 1 && !tone()) {
                    return 0;
                }
            } else if (key == 0x80000000u) {
                // Stored without a report; the section start shows it. The slot, asset and state
                // markers match no branch at this level and are dropped.
                id = value.scalar;
            }
        }
        return 0;
    }

private:
    struct Value {
        uint32_t tag = 0;
        uint32_t scalar = 0;  // the word of a 32-bit payload, else 0
        std::string text;     // as describe() gives it
    };

    // Little-endian: 02 00 00 80 gives 0x80000002. With fewer than four bytes left, the rest is
    // consumed.
    bool word(uint32_t& out) {
        if (bytes_.size() - position_ < 4) {
            position_ = bytes_.size();
            return false;
        }
        out = 0;
        for (size_t k = 0; k < 4; ++k) {
            out |= uint32_t{bytes_[position_ + k]} << (8 * k);
        }
        position_ += 4;
        return true;
    }

    // False when the stream ends inside the value.
    bool read(Value& value) {
        if (bytes_.size() - position_ < 2) {
            return false;
        }
        const uint32_t tag = bytes_[position_] | uint32_t{bytes_[position_ + 1]} << 8;
        position_ += 2;
        // Tag 5 and tags above 7 are reported as 0 and take no payload, so the next bytes are read
        // as the next key.
        value.tag = tag == 5 || tag > 7 ? 0 : tag;
        value.text = "tag " + std::to_string(value.tag);
        if (tag == 1 || tag == 2 || tag == 3 || tag == 7) {
            if (!word(value.scalar)) {
                return false;
            }
            value.text += " word " + std::to_string(value.scalar);
        } else if (tag == 4) {
            uint32_t length = 0;
            if (!word(length) || length > bytes_.size() - position_) {
                return false;
            }
            // One byte less than the scratch area: a size of 5 keeps 4 characters. Size 0 needs
            // its own case, as the unsigned subtraction would wrap to a huge limit.
            const size_t kept = scratch_ == 0 ? 0 : std::min<size_t>(length, scratch_ - 1);
            const char* start = reinterpret_cast<const char*>(bytes_.data() + position_);
            // The text also ends at the first NUL within the kept part.
            value.text += " text \"" + std::string(start, strnlen(start, kept)) + "\"";
            // Skips the full length, not the kept part, so that the next record starts at the
            // right byte.
            position_ += length;
        } else if (tag == 6) {
            uint32_t count = 0;
            // Multiplied in 64 bits: a count of 0x40000001 would wrap to 4 bytes in 32 bits and
            // pass the test.
            if (!word(count) || uint64_t{4} * count > bytes_.size() - position_) {
                return false;
            }
            const uint32_t kept = std::min<uint32_t>(count, scratch_ / 4);
            value.text += " items";
            // Items beyond the kept ones are still read to move past them; word() cannot fail
            // here, since the size was tested above.
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t item = 0;
                word(item);
                if (i < kept) {
                    value.text += " " + std::to_string(item);
                }
            }
        }
        return true;
    }

    // The tone section: records up to the first slot start are dropped; false ends the parse.
    bool tone() {
        if (position_ >= bytes_.size()) {
            return false;
        }
        while (position_ < bytes_.size()) {
            uint32_t key = 0;
            Value value;
            if (!word(key) || !read(value)) {
                return false;
            }
            if (key == 0x80000003u) {
                // Reads one outermost slot at depth 1. When it closes normally, parse() goes on
                // with the records behind it as top-level ones.
                return value.tag == 7 && slot(value.scalar, 1) >= 0;
            }
        }
        return true;
    }

    // One slot level: negative ends the parse.
    int32_t slot(uint32_t symbol, uint32_t depth) {
        int32_t answer = events_.note("slot start " + std::to_string(symbol));
        if (answer < 0) {
            return answer;
        }
        while (position_ < bytes_.size()) {
            uint32_t key = 0;
            Value value;
            if (!word(key) || !read(value)) {
                return -1000;
            }
            if (key < 0x80000000u || key > 0x80000006u) {
                // The closing record is already consumed and goes unreported; the enclosing level
                // continues with the record after it.
                return 0;  // a value or an undefined key closes the level
            }
            if (key == 0x80000003u) {
                // The outermost slot has depth 1, so 32 nested levels are read and a 33rd ends the
                // parse.
                if (value.tag != 7 || depth >= 32) {
                    return -1;
                }
                if ((answer = slot(value.scalar, depth + 1)) < 0) {
                    return answer;
                }
            } else if (key == 0x80000004u) {
                // Reporting the end does not leave the loop: the level stays open, and another end
                // marker would report the same symbol again.
                if ((answer = events_.note("slot end " + std::to_string(symbol))) < 0) {
                    return answer;
                }
            } else if (key == 0x80000005u) {
                if (value.tag != 7) {
                    // A wrong tag here just closes the level, whereas a wrong tag on a nested slot
                    // or a state count ends the parse.
                    return 0;
                }
                if ((answer = events_.note("asset " + std::to_string(value.scalar))) < 0) {
                    return answer;
                }
            } else if (key == 0x80000006u) {
                if (value.tag != 2) {
                    return -1;
                }
                // Signed, so a count of 0xFFFFFFFF is -1 and reads no state values.
                const auto count = static_cast<int32_t>(value.scalar);
                answer = 0;
                for (int32_t i = 0; i < count; ++i) {
                    uint32_t stateKey = 0;
                    Value state;
                    // Keys in this run are not tested against the marker range; even 0x80000003 is
                    // a plain state key here.
                    if (!word(stateKey) || !read(state)) {
                        return -1000;
                    }
                    // Each answer replaces the one before, so only the last value's answer counts:
                    // a refusal of the second of three values still lets the third be reported and
                    // the slot go on.
                    answer = events_.note("state " + std::to_string(stateKey) + " " + state.text);
                }
                if (answer < 0) {
                    return answer;
                }
            }
        }
        return 0;
    }

    const std::vector<uint8_t>& bytes_;
    uint32_t scratch_;
    Events& events_;
    // Does not pass bytes_.size(), which the unsigned subtractions of the remaining length rely
    // on.
    size_t position_ = 0;
};

// The shorter list is padded with "(nothing)", so a missing or extra record at the end shows as a
// difference too.
std::string firstDifference(const std::vector<std::string>& read,
                            const std::vector<std::string>& model) {
    for (size_t i = 0; i < std::max(read.size(), model.size()); ++i) {
        const std::string a = i < read.size() ? read[i] : "(nothing)";
        const std::string b = i < model.size() ? model[i] : "(nothing)";
        if (a != b) {
            return "record " + std::to_string(i) + ": read \"" + a + "\", model \"" + b + "\"";
        }
    }
    return "none";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    // For example, a first byte of 0x0D gives index 1, a scratch size of 0, and has the third
    // handler call refused.
    const uint32_t scratch = kScratchSizes[data[0] & 3];
    const uint32_t refuseAt = data[0] >> 2;
    // A heap copy of exactly the stream's length, so that AddressSanitizer sees any read past it.
    const std::vector<uint8_t> stream(data + 1, data + size);

    Events expected(refuseAt);
    const int32_t modelResult = Model(stream, scratch, expected).parse();

    TaggedValueCodec codec(scratch);
    // The codec is shared by both passes, so state left over from the first would show in the
    // second; the events are new each time, so that the refusal falls on the same call.
    for (int pass = 0; pass < 2; ++pass) {
        Events events(refuseAt);
        const int32_t result =
            codec.parse(&events, stream.empty() ? nullptr : stream.data(), stream.size());
        const std::string which = pass == 0 ? "the parse" : "a second parse with the same codec";
        ZQ_FUZZ_CHECK(events.lines == expected.lines,
                      which + " reports other records than the model; first difference: " +
                          firstDifference(events.lines, expected.lines));
        ZQ_FUZZ_CHECK(result == modelResult, which + " gave " + std::to_string(result) +
                                                 ", the model " + std::to_string(modelResult));
    }
    return 0;
}
