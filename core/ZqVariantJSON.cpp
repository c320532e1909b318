// JSON text of variant trees: ZqVariant::toJSON and ZqVariant::fromJSON. The text is written by
// RapidJSON's pretty writer and read by its SAX reader straight into variants, with no document
// in between.

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZqVariant.h"

namespace {

// Containers nested deeper than this are refused both ways: the reader fails such input as
// malformed, and the writer will not produce text that the reader would refuse.
constexpr int kMaxJSONDepth = 512;

constexpr unsigned kIndentWidth = 2;
constexpr size_t kOutputChunkSize = 4096;

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF). JSON text must be UTF-8, so other strings have no place in it.
bool isValidUTF8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t index = 0;
    while (index < length) {
        const unsigned char lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        size_t extra = 0;
        uint32_t codePoint = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (length - index <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = bytes[index + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += extra + 1;
    }
    return true;
}

bool isWritableString(const ZqString& text) {
    return isValidUTF8(text.text(), text.length());
}

// Collects the writer's bytes in a local chunk and hands them to the buffer in large appends.
class BufferOutputStream {
public:
    using Ch = char;

    explicit BufferOutputStream(ZqBuffer& buffer) : buffer_(buffer) {}
    void Put(char c) {
        if (used_ == kOutputChunkSize) {
            Flush();
        }
        chunk_[used_++] = c;
    }
    void Flush() {
        if (used_ > 0 && !buffer_.append(chunk_, used_)) {
            failed_ = true;
        }
        used_ = 0;
    }
    bool failed() const { return failed_; }

private:
    ZqBuffer& buffer_;
    char chunk_[kOutputChunkSize];
    size_t used_ = 0;
    bool failed_ = false;
};

// Walks a variant tree into the pretty writer. A value that has no JSON form (a buffer, an
// array or dictionary without its container, an unknown tag, text that is not UTF-8) is left
// out of its array or object; a value that makes the whole document unwritable (a non-null
// pointer, a non-finite float, nesting past the limit) stops the walk with false.
class VariantWriter {
public:
    explicit VariantWriter(BufferOutputStream& stream) : writer_(stream) {
        writer_.SetIndent(' ', kIndentWidth);
    }

    static bool hasJSONForm(const ZqVariant& value) {
        switch (value.type()) {
            case kVarString:
                return value.string() == nullptr || isWritableString(*value.string());
            case kVarArray:
                return value.array() != nullptr;
            case kVarDictionary:
                return value.dictionary() != nullptr;
            case kVarBuffer:
                return false;
            default:
                return value.type() <= kVarBuffer;
        }
    }

    bool write(const ZqVariant& value, int depth) {
        switch (value.type()) {
            case kVarInt8:
            case kVarUInt8:
            case kVarInt32:
                return writer_.Int(value.toInt32());
            case kVarUInt32:
                return writer_.Uint(value.toUInt32());
            case kVarInt64:
                return writer_.Int64(value.int64Value());
            case kVarUInt64:
                return writer_.Uint64(value.uint64Value());
            case kVarFloat:
                return writeFloat(value.floatValue());
            case kVarBool:
                return writer_.Bool(value.toBool());
            case kVarPointer:
                return value.pointerValue() == nullptr && writer_.Null();
            case kVarString:
                if (value.string() == nullptr) {
                    return writer_.Null();
                }
                return writer_.String(value.string()->text(), value.string()->length());
            case kVarArray:
                return writeArray(*value.array(), depth + 1);
            case kVarDictionary:
                return writeDictionary(*value.dictionary(), depth + 1);
            default:
                return false;
        }
    }

private:
    // The shortest text that reads back as the same float, always with a fraction or an
    // exponent so that a reader takes it for a real number and not an integer.
    bool writeFloat(float value) {
        if (!std::isfinite(value)) {
            return false;
        }
        char text[32];
        const std::to_chars_result result = std::to_chars(text, text + sizeof text - 3, value);
        if (result.ec != std::errc()) {
            return false;
        }
        char* end = result.ptr;
        if (std::string_view(text, end - text).find_first_of(".e") == std::string_view::npos) {
            *end++ = '.';
            *end++ = '0';
        }
        return writer_.RawValue(text, end - text, rapidjson::kNumberType);
    }

    bool writeArray(const ZqVariant::Array& elements, int depth) {
        if (depth > kMaxJSONDepth) {
            return false;
        }
        writer_.StartArray();
        for (uint32_t index = 0; index < elements.count(); ++index) {
            const ZqVariant& element = elements[index];
            if (hasJSONForm(element) && !write(element, depth)) {
                return false;
            }
        }
        return writer_.EndArray();
    }

    // Members are named by the text of their keys. Distinct keys can share a text (the integer
    // 1 and the float 1.0 do not, but a bool and the string "true" do); the later key in key
    // order then replaces the earlier, so every name appears once.
    bool writeDictionary(const ZqVariant::Dictionary& members, int depth) {
        if (depth > kMaxJSONDepth) {
            return false;
        }
        writer_.StartObject();
        bool onlyTextKeys = true;
        for (auto it = members.begin(); !it.atEnd(); ++it) {
            if (it.key().string() == nullptr) {
                onlyTextKeys = false;
                break;
            }
        }
        if (onlyTextKeys) {
            // Non-null string keys are distinct texts already.
            for (auto it = members.begin(); !it.atEnd(); ++it) {
                const ZqString& name = *it.key().string();
                if (!hasJSONForm(it.value()) || !isWritableString(name)) {
                    continue;
                }
                writer_.Key(name.text(), name.length());
                if (!write(it.value(), depth)) {
                    return false;
                }
            }
            return writer_.EndObject();
        }
        std::vector<std::pair<ZqString, const ZqVariant*>> named;
        std::unordered_map<std::string_view, size_t> positions;
        for (auto it = members.begin(); !it.atEnd(); ++it) {
            if (!hasJSONForm(it.value())) {
                continue;
            }
            ZqString name(it.key(), false);
            if (!isWritableString(name)) {
                continue;
            }
            named.emplace_back(std::move(name), &it.value());
        }
        std::vector<bool> replaced(named.size(), false);
        for (size_t index = 0; index < named.size(); ++index) {
            const std::string_view text(named[index].first.text(), named[index].first.length());
            auto [where, inserted] = positions.emplace(text, index);
            if (!inserted) {
                named[where->second].second = named[index].second;
                replaced[index] = true;
            }
        }
        for (size_t index = 0; index < named.size(); ++index) {
            if (replaced[index]) {
                continue;
            }
            writer_.Key(named[index].first.text(), named[index].first.length());
            if (!write(*named[index].second, depth)) {
                return false;
            }
        }
        return writer_.EndObject();
    }

    rapidjson::PrettyWriter<BufferOutputStream> writer_;
};

// Receives the reader's events and grows the variant tree in place. Open containers are kept
// as pointers to their variants: an array's last element or a dictionary member does not move
// while the values below it are being filled in.
class VariantBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, VariantBuilder> {
public:
    explicit VariantBuilder(ZqVariant& root) : root_(root) {}

    const char* failure() const { return failure_; }

    bool Null() { return place(ZqVariant()) != nullptr; }
    bool Bool(bool value) { return place(ZqVariant(value)) != nullptr; }
    bool Int(int value) { return place(ZqVariant(int32_t{value})) != nullptr; }
    bool Uint(unsigned value) { return Uint64(value); }
    bool Int64(int64_t value) {
        if (value >= INT32_MIN && value <= INT32_MAX) {
            return place(ZqVariant(static_cast<int32_t>(value))) != nullptr;
        }
        return place(ZqVariant(static_cast<long long>(value))) != nullptr;
    }
    // Integers come back as the narrowest of int32, int64 and uint64 that holds them.
    bool Uint64(uint64_t value) {
        if (value <= static_cast<uint64_t>(INT64_MAX)) {
            return Int64(static_cast<int64_t>(value));
        }
        return place(ZqVariant(static_cast<unsigned long long>(value))) != nullptr;
    }
    // Real numbers become 32-bit floats.
    bool Double(double value) { return place(ZqVariant(static_cast<float>(value))) != nullptr; }
    bool String(const char* text, rapidjson::SizeType, bool) {
        return place(ZqVariant(text)) != nullptr;
    }

    bool StartObject() { return open(kVarDictionary); }
    bool Key(const char* text, rapidjson::SizeType, bool) {
        // A repeated name replaces the earlier member's value. The key is copied into the node
        // rather than moved: the freed temporary keeps the allocator's free lists warm, which
        // measured faster than handing the key over.
        const ZqVariant key(text);
        ZqVariant& member = (*open_.back()->dictionary())[key];
        member = ZqVariant();
        slot_ = &member;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        open_.pop_back();
        return true;
    }
    bool StartArray() { return open(kVarArray); }
    bool EndArray(rapidjson::SizeType) {
        open_.pop_back();
        return true;
    }

private:
    bool open(ZqVariantType type) {
        if (open_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
            failure_ = "The JSON text nests deeper than 512 levels.";
            return false;
        }
        ZqVariant* container = place(ZqVariant(type));
        if (container == nullptr) {
            return false;
        }
        open_.push_back(container);
        return true;
    }

    ZqVariant* place(ZqVariant&& value) {
        if (open_.empty()) {
            if (value.type() != kVarArray && value.type() != kVarDictionary) {
                failure_ = "The top level of the JSON text must be an object or an array.";
                return nullptr;
            }
            root_ = std::move(value);
            return &root_;
        }
        ZqVariant::Array* elements = open_.back()->array();
        if (elements == nullptr) {
            *slot_ = std::move(value);
            return slot_;
        }
        // A null element is appended and the value moved into it, so no payload is copied.
        if (!elements->append(ZqVariant())) {
            failure_ = "Out of memory while reading the JSON text.";
            return nullptr;
        }
        ZqVariant& element = (*elements)[elements->count() - 1];
        element = std::move(value);
        return &element;
    }

    ZqVariant& root_;
    std::vector<ZqVariant*> open_;
    ZqVariant* slot_ = nullptr;
    const char* failure_ = nullptr;
};

}  // namespace

bool ZqVariant::toJSON(ZqBuffer& output) const {
    if (!output.isForeignMemory() && !output.allocate()) {
        return false;
    }
    if (type() != kVarArray && type() != kVarDictionary) {
        return false;
    }
    if (!VariantWriter::hasJSONForm(*this)) {
        return false;
    }
    BufferOutputStream stream(output);
    bool written = false;
    {
        VariantWriter writer(stream);
        written = writer.write(*this, 0);
    }
    stream.Flush();
    if (!written || stream.failed()) {
        output.setLength(0);
        return false;
    }
    return true;
}

bool ZqVariant::fromJSON(const ZqBuffer& input, ZqVariant& target, ZqString* error) {
    if (error != nullptr) {
        error->assign("");
    }
    // The text is read into a fresh tree and only then handed to the target, so input that
    // lives inside the target's own tree stays readable while it is parsed.
    ZqVariant parsed(kVarDictionary);
    static const char kEmpty = '\0';
    const char* bytes =
        input.data() != nullptr ? reinterpret_cast<const char*>(input.data()) : &kEmpty;
    rapidjson::MemoryStream stream(bytes, input.data() != nullptr ? input.length() : 0);
    VariantBuilder builder(parsed);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, builder);
    if (!result) {
        target = ZqVariant(kVarDictionary);
        if (error != nullptr) {
            if (builder.failure() != nullptr) {
                error->format("%s (at byte %zu)", builder.failure(), result.Offset());
            } else {
                error->format("%s (at byte %zu)", rapidjson::GetParseError_En(result.Code()),
                              result.Offset());
            }
        }
        return false;
    }
    target = std::move(parsed);
    return true;
}
