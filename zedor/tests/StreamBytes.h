/*
 * Builds little-endian record streams through chained calls and turns parser callbacks into lines
 * of text that can be compared. The builder calls append to one byte vector and return the same
 * object, so the order of calls is the order of the records, and a final trim gives damaged input.
 * On the receiving side the handlers format their arguments into one line each and share a single
 * path that stores the line and picks the result, so a test can both check a parse and steer it.
 */
#pragma once

// Device state stream bytes typed record by record from the format's tables, independent of the
// codec's writer, and a delegate that records every event as a line of text.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EditorLibrarianPresetParserDelegate.h"

class StreamBytes {
public:
    StreamBytes& u16(uint32_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    // Low half first: 0x42F00000 goes out as 00 00 F0 42.
    StreamBytes& u32(uint32_t value) {
        u16(value & 0xFFFF);
        return u16(value >> 16);
    }
    // Ten bytes: four of key, two of tag, four of value. The value is raw bits, so a float is
    // passed as its bit pattern.
    StreamBytes& word(uint32_t key, uint32_t tag, uint32_t value) {
        return u32(key).u16(tag).u32(value);
    }
    StreamBytes& empty(uint32_t key) { return u32(key).u16(0); }
    StreamBytes& text(uint32_t key, const std::string& value) {
        // The length counts the closing NUL, so "abc" is announced as 4 and an empty text as 1.
        u32(key).u16(4).u32(static_cast<uint32_t>(value.size() + 1));
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.push_back(0);
        return *this;
    }
    StreamBytes& array(uint32_t key, uint32_t count) {
        u32(key).u16(6).u32(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Items count up from 100, so the last delivered value shows where an array was
            // shortened: 70 items run from 100 to 169.
            u32(100 + i);
        }
        return *this;
    }
    StreamBytes& section(uint32_t id, uint32_t arg) {
        return word(0x80000000u, 2, id).word(0x80000001u, 2, arg);
    }
    StreamBytes& sectionEnd() { return empty(0x80000002u); }
    StreamBytes& slot(uint32_t symbol) { return word(0x80000003u, 7, symbol); }
    StreamBytes& slotEnd() { return empty(0x80000004u); }
    StreamBytes& asset(uint32_t symbol, int32_t count) {
        // Only announces the count; the caller appends the state records itself and may append
        // fewer than announced.
        return word(0x80000005u, 7, symbol).word(0x80000006u, 2, static_cast<uint32_t>(count));
    }
    StreamBytes& cut(size_t dropped) {
        // The number dropped must not exceed the bytes present, because the unsigned difference
        // would wrap.
        bytes.resize(bytes.size() - dropped);
        return *this;
    }

    std::vector<uint8_t> bytes;
};

// Records each handler call as "slotStart 5", "state 9 int 3", "global 0 string abc" and so on.
// `answer` gives each handler's result from the line it is about to record.
class RecordingDelegate : public EditorLibrarianPresetParserDelegate {
public:
    int32_t HandleAsset(uint32_t symbol) override { return note("asset " + number(symbol)); }
    int32_t HandleStateValue(uint32_t key, const TaggedValue* value) override {
        return note("state " + number(key) + " " + describe(value));
    }
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override {
        return note("global " + number(key) + " " + describe(value));
    }
    int32_t HandleSlotStart(uint32_t symbol) override { return note("slotStart " + number(symbol)); }
    int32_t HandleSlotEnd(uint32_t symbol) override { return note("slotEnd " + number(symbol)); }
    int32_t HandleSectionStart(uint32_t id, uint32_t arg) override {
        return note("sectionStart " + number(id) + " " + hex(arg));
    }
    int32_t HandleSectionEnd(uint32_t id, uint32_t arg) override {
        return note("sectionEnd " + number(id) + " " + hex(arg));
    }

    static std::string number(uint32_t value) { return std::to_string(value); }
    static std::string hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", value);
        return text;
    }
    static std::string describe(const TaggedValue* value) {
        switch (value->type) {
            case kTagEmpty:
                return "empty";
            case kTagBool:
                return "bool " + number(value->word);
            case kTagInt:
                return "int " + number(value->word);
            case kTagFloat:
                // Printed as bits, so the comparison is exact and free of rounding.
                return "float " + hex(value->word);
            case kTagSymbol:
                return "symbol " + number(value->word);
            case kTagString:
                return "string " + std::string(value->text);
            case kTagArray: {
                std::string text = "array " + number(value->deliveredCount);
                // Uses the count delivered, not the one announced in the stream. Without the
                // check, an empty array would make the last index wrap.
                if (value->deliveredCount > 0) {
                    text += " " + number(value->array[0]) + ".." +
                            number(value->array[value->deliveredCount - 1]);
                }
                return text;
            }
            default:
                return "type " + number(value->type);
        }
    }

    std::function<int32_t(const std::string&)> answer;
    std::vector<std::string> events;

private:
    int32_t note(const std::string& line) {
        // Stored before the answer is asked for, so a refused call still shows up in the events.
        // With no answer set, the result is 0.
        events.push_back(line);
        return answer ? answer(line) : 0;
    }
};
