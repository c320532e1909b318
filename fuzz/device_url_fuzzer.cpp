// Device URLs (engine/ZqDeviceURL.h): the "file" and "zqdevice" URLs that name files and device
// objects in the bridge's requests. The fuzzer's bytes, up to the first NUL, are the URL.
//
// Properties: a refused URL leaves the fields empty; a taken one holds exactly the fields of its
// kind ("type" and "path"; or "type", "device", "udid", "object" and, except for "globals" and
// "umds", "folder" and "index"); the object is a known kind and the udid is what follows the
// authority's first colon; the canonical form of the fields ("zqdevice://0x<device>:<udid>/
// <object>/<folder>/<index>", the folder for presets only, or the file URL of an absolute path)
// reads back as the same fields; against a model of a "zqdevice://" URL's path ("%" and two
// hexadecimal digits of either case become that byte, any other "%" stays, a NUL ends it) and
// its device number (the C library's base-0 conversion of the whole text before the first
// colon): the object is the decoded path's first segment, and a path that decodes to "globals"
// or "umds" alone, or to "ir", "partition" or "favorite" and a number (the same conversion), or
// to "preset" and up to two numbers (the folder signed, the index), is taken when the device
// number converts, with those numbers as the folder and index (none where the path has none).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "ZqDeviceURL.h"

namespace {

using Fields = std::map<std::string, std::string>;

std::string str(const ZqString& text) {
    return std::string(text.text(), text.length());
}

Fields fieldsOf(const ZqURLFields& url) {
    Fields out;
    for (auto it = url.begin(); !it.atEnd(); ++it) {
        const ZqVariant& value = it.value();
        const std::string shown = value.type() == kVarString
                                      ? "text " + str(ZqString(value, false))
                                      : "number " + std::to_string(value.toUInt32()) + " type " +
                                            std::to_string(static_cast<int>(value.type()));
        out[str(it.key())] = shown;
    }
    return out;
}

std::string describe(const Fields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        out += key + "=" + value + "; ";
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string decodedModel(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char byte = path[i];
        if (byte == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
            byte = static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
            i += 2;
        }
        if (byte == '\0') {
            break;
        }
        out.push_back(byte);
    }
    return out;
}

bool numberConverts(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    char* end = nullptr;
    std::strtoull(text.c_str(), &end, 0);
    return end == text.c_str() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const std::string text(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    const ZqString url(text.c_str());
    ZqURLFields parsed;
    parsed[ZqString("stale")] = ZqVariant(1u);
    // The model of a "zqdevice://" URL: its decoded path and whether a lone "globals" or "umds"
    // is to be taken.
    std::string modelPath;
    bool modelTakes = false;
    int64_t modelIndex = -1;
    int64_t modelFolder = -1;
    const bool deviceForm = text.rfind("zqdevice://", 0) == 0;
    if (deviceForm) {
        const std::string rest = text.substr(11);
        const size_t slash = rest.find('/');
        const std::string authority = rest.substr(0, slash);
        modelPath = slash == std::string::npos ? "" : decodedModel(rest.substr(slash + 1));
        const size_t cut = modelPath.find('/');
        const std::string kind = modelPath.substr(0, cut);
        const std::string number = cut == std::string::npos ? "" : modelPath.substr(cut + 1);
        const bool lone = cut == std::string::npos && (kind == "globals" || kind == "umds");
        const bool indexed = cut != std::string::npos && !number.empty() &&
                             number.find('/') == std::string::npos && numberConverts(number) &&
                             (kind == "ir" || kind == "partition" || kind == "favorite");
        // A preset: "preset", "preset/<folder>" or "preset/<folder>/<index>".
        const size_t second = number.find('/');
        const std::string folderText = number.substr(0, second);
        const std::string indexText = second == std::string::npos ? "" : number.substr(second + 1);
        const bool preset = kind == "preset" && indexText.find('/') == std::string::npos &&
                            numberConverts(folderText) && numberConverts(indexText);
        modelTakes = (lone || indexed || preset) &&
                     numberConverts(authority.substr(0, authority.find(':')));
        if (indexed) {
            modelIndex = static_cast<uint32_t>(std::strtoull(number.c_str(), nullptr, 0));
        }
        if (preset) {
            // No number where the path has no segment for it; an empty segment reads as 0.
            modelFolder = cut == std::string::npos
                              ? kZqURLNoNumber
                              : static_cast<uint32_t>(std::strtoll(folderText.c_str(), nullptr, 0));
            modelIndex = second == std::string::npos
                             ? kZqURLNoNumber
                             : static_cast<uint32_t>(std::strtoull(indexText.c_str(), nullptr, 0));
        }
    }
    const bool taken = ParseObjectURL(url, parsed);
    ZQ_FUZZ_CHECK(taken || !modelTakes, "\"" + text + "\" (the path \"" + modelPath + "\") was refused");
    if (!taken) {
        ZQ_FUZZ_CHECK(parsed.begin().atEnd(), "a refused URL left fields");
        return 0;
    }
    const Fields fields = fieldsOf(parsed);
    const uint32_t type = ZqURLField(parsed, "type").toUInt32();
    std::string canonical;
    if (type == kZqURLTypeFile) {
        ZQ_FUZZ_CHECK(
            text.rfind("file:", 0) == 0 && fields.size() == 2 && fields.count("path") == 1,
            "a file URL gave " + describe(fields));
        // A relative path would come back from the current folder.
        const ZqString path(ZqURLField(parsed, "path"), false);
        ZqString made;
        if (path.length() == 0 || path.text()[0] != '/' || !MakeFileURL(path, made)) {
            return 0;
        }
        canonical = str(made);
    } else {
        ZQ_FUZZ_CHECK(type == kZqURLTypeDevice && text.rfind("zqdevice:", 0) == 0,
                      "a URL of type " + std::to_string(type) + " from " + text);
        const std::string object = str(ZqString(ZqURLField(parsed, "object"), false));
        const bool numbered = object == "preset" || object == "presetBinary" ||
                              object == "partition" || object == "ir" || object == "favorite";
        ZQ_FUZZ_CHECK(numbered || object == "globals" || object == "umds",
                      "an unknown object \"" + object + "\"");
        ZQ_FUZZ_CHECK(!deviceForm || object == modelPath.substr(0, modelPath.find('/')),
                      "the object \"" + object + "\" where the path decodes to \"" + modelPath + "\"");
        ZQ_FUZZ_CHECK(modelFolder < 0 || ZqURLField(parsed, "folder").toUInt32() == modelFolder,
                      "the folder " + std::to_string(ZqURLField(parsed, "folder").toUInt32()) +
                          " where the path decodes to \"" + modelPath + "\"");
        ZQ_FUZZ_CHECK(modelIndex < 0 || ZqURLField(parsed, "index").toUInt32() == modelIndex,
                      "the index " + std::to_string(ZqURLField(parsed, "index").toUInt32()) +
                          " where the path decodes to \"" + modelPath + "\"");
        ZQ_FUZZ_CHECK(
            fields.size() == (numbered ? 6u : 4u) && fields.count("device") == 1 &&
                fields.count("udid") == 1 &&
                (!numbered || (fields.count("folder") == 1 && fields.count("index") == 1)),
            "a device URL gave " + describe(fields));
        // The udid: what follows the first colon of the authority (after "zqdevice://").
        std::string udid;
        if (text.rfind("zqdevice://", 0) == 0) {
            const std::string rest = text.substr(11);
            const std::string authority = rest.substr(0, rest.find('/'));
            const size_t colon = authority.find(':');
            udid = colon == std::string::npos ? "" : authority.substr(colon + 1);
        }
        const std::string gotUdid = str(ZqString(ZqURLField(parsed, "udid"), false));
        ZQ_FUZZ_CHECK(gotUdid == udid, "udid \"" + gotUdid + "\" instead of \"" + udid + "\"");
        char device[16];
        std::snprintf(device, sizeof device, "0x%08X", ZqURLField(parsed, "device").toUInt32());
        canonical = "zqdevice://" + std::string(device) + ":" + gotUdid + "/" + object;
        if (object == "preset" || object == "presetBinary") {
            canonical +=
                "/" + std::to_string(static_cast<int32_t>(ZqURLField(parsed, "folder").toUInt32()));
        }
        if (numbered) {
            canonical += "/" + std::to_string(ZqURLField(parsed, "index").toUInt32());
        }
    }
    ZqURLFields again;
    ZQ_FUZZ_CHECK(ParseObjectURL(ZqString(canonical.c_str()), again),
                  "the canonical form \"" + canonical + "\" is refused");
    ZQ_FUZZ_CHECK(fieldsOf(again) == fields, "the canonical form \"" + canonical + "\" reads as " +
                                                 describe(fieldsOf(again)) + " instead of " +
                                                 describe(fields));
    return 0;
}
