/*
 * Turns a preset's device data into readable, indented text, one line for each reported asset,
 * state value, slot or section boundary. dumpPresetDeviceState serialises the preset into a
 * temporary buffer and lets the codec parse it with the printer as handler. The handlers resolve
 * symbols through nameOf, render values through formatValue and send the line through print, to
 * the output buffer if there is one and otherwise to standard output. They share the nesting
 * depth: a start handler raises it after printing and an end handler lowers it before printing, so
 * both lines of a pair have the same indent.
 */
#include "ZqSPeParseDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DeviceDataContext.h"
#include "SymbolTable.h"
#include "TaggedValueCodec.h"
#include "ZqBuffer.h"
#include "ZqZeDorPresetV5.h"

namespace {

constexpr char kIndent[] = "    ";
constexpr char kNoSymbol[] = "<no symbol>";

}  // namespace

const char* ZqSPeParseDebug::nameOf(uint32_t symbol, const char* handler) const {
    const char* name = symbols_ != nullptr ? symbols_->nameAtIndex(symbol) : nullptr;
    if (name == nullptr) {
        // The failure goes to standard output whatever the dump's target is.
        std::printf("Symbol Lookup in %s() failed!\n", handler);
        std::fflush(stdout);
        // The placeholder keeps a null pointer from reaching the handlers' %s conversions.
        return kNoSymbol;
    }
    return name;
}

void ZqSPeParseDebug::print(const char* format, ...) {
    char line[kLineCapacity];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // A negative result is a formatting error, and the line is dropped. Otherwise the result is
    // the length the uncut line would have had, which can exceed the array, so the length to write
    // is measured from the text itself.
    if (written < 0) {
        return;
    }
    // vsnprintf cut a longer line at the work area's end.
    const size_t length = std::strlen(line);
    if (out_ != nullptr) {
        for (uint32_t level = 0; level < depth_; ++level) {
            // The 4 is the length of kIndent without its terminator, so no zero byte gets into the
            // text.
            out_->append(kIndent, 4);
        }
        out_->append(line, length);
        return;
    }
    for (uint32_t level = 0; level < depth_; ++level) {
        std::fputs(kIndent, stdout);
    }
    std::fwrite(line, 1, length, stdout);
    std::fflush(stdout);
}

// Taking the array by reference keeps its size in the type, so sizeof text is the full capacity
// and not that of a pointer. A null value or an unlisted type leaves the text empty.
void ZqSPeParseDebug::formatValue(const TaggedValue* value, char (&text)[kValueCapacity]) {
    text[0] = '\0';
    if (value == nullptr) {
        return;
    }
    switch (value->type) {
        case kTagBool:
            std::snprintf(text, sizeof text, "%s", value->word != 0 ? "true" : "false");
            break;
        case kTagInt:
        case kTagSymbol:
            // The word is shown as signed: 0xFFFFFFFF prints as -1.
            std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(value->word));
            break;
        case kTagFloat: {
            float number = 0.0f;
            // Copies the bits instead of converting the number: the word 0x3F800000 prints as
            // 1.000000, where a cast would give 1065353216.
            std::memcpy(&number, &value->word, sizeof number);
            std::snprintf(text, sizeof text, "%f", static_cast<double>(number));
            break;
        }
        case kTagString:
            std::snprintf(text, sizeof text, "%s", value->text != nullptr ? value->text : "");
            break;
        case kTagArray:
            std::snprintf(text, sizeof text, "<VARRAY>");
            break;
        default:
            break;
    }
}

int32_t ZqSPeParseDebug::HandleAsset(uint32_t assetSymbol) {
    const char* name = nameOf(assetSymbol, "HandleAsset");
    print("<ASSET %d/\"%s\">\n", static_cast<int32_t>(assetSymbol), name);
    return 0;
}

int32_t ZqSPeParseDebug::HandleStateValue(uint32_t stateKey, const TaggedValue* value) {
    const char* name = nameOf(stateKey, "HandleStateValue");
    char text[kValueCapacity];
    formatValue(value, text);
    print("<STATE %d/\"%s\"> = %s\n", static_cast<int32_t>(stateKey), name, text);
    return 0;
}

// Global values are accepted but leave no line in the dump.
int32_t ZqSPeParseDebug::HandleGlobalValue(uint32_t, const TaggedValue*) {
    return 0;
}

int32_t ZqSPeParseDebug::HandleSlotStart(uint32_t slotSymbol) {
    const char* name = nameOf(slotSymbol, "HandleSlotStart");
    print("<SLOT %d/\"%s\">\n", static_cast<int32_t>(slotSymbol), name);
    ++depth_;
    return 0;
}

int32_t ZqSPeParseDebug::HandleSlotEnd(uint32_t) {
    if (depth_ > 0) {
        --depth_;
    }
    print("<SLOT END>\n");
    return 0;
}

int32_t ZqSPeParseDebug::HandleSectionStart(uint32_t sectionId, uint32_t sectionArg) {
    print("<SECTION id = %d, arg = 0x%08x>\n", static_cast<int32_t>(sectionId), sectionArg);
    ++depth_;
    return 0;
}

int32_t ZqSPeParseDebug::HandleSectionEnd(uint32_t, uint32_t) {
    if (depth_ > 0) {
        --depth_;
    }
    print("<SECTION END>\n");
    return 0;
}

// Returns the negative code of a failed serialisation before out is touched, otherwise the result
// of the parse. A null out sends the dump to standard output; a null context gives the printer no
// symbol table, so names print as the placeholder.
int32_t dumpPresetDeviceState(ZqZeDorPresetV5& preset, const DeviceDataContext* context,
                              ZqBuffer* out, void* info) {
    ZqBuffer stream(kZqBufferGrowDoubling, 256);
    const int32_t built = preset.toDeviceData(context, &stream, info);
    if (built < 0) {
        return built;
    }
    if (out != nullptr && !out->isForeignMemory()) {
        out->allocate();
    }
    TaggedValueCodec codec(256);
    ZqSPeParseDebug printer(context != nullptr ? context->symbols : nullptr, out);
    return codec.parse(&printer, stream.data(), stream.length());
}
