#include "LibrarianFiles.h"

#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace librarianfiles {
namespace {

std::string jsonOf(const ZqVariant& value) {
    ZqBuffer json;
    if (!value.toJSON(json)) return "";
    return std::string(reinterpret_cast<const char*>(json.data()), json.length());
}

std::optional<ZqVariant> parsed(const std::string& text) {
    ZqBuffer json;
    json.append(text.data(), text.size());
    ZqVariant value;
    if (!ZqVariant::fromJSON(json, value)) return std::nullopt;
    return value;
}

ZqVariant envelope(const char* schema, uint32_t version, ZqVariant data, ZqVariant meta) {
    ZqVariant file(kVarDictionary);
    file["data"] = std::move(data);
    file["meta"] = std::move(meta);
    file["schema"] = ZqVariant(schema);
    file["version"] = ZqVariant(version);
    return file;
}

}  // namespace

std::string presetText(const std::string& name, std::optional<uint32_t> model) {
    ZqVariant meta(kVarDictionary);
    meta["name"] = ZqVariant(ZqString(name.c_str()));
    ZqVariant data(kVarDictionary);
    if (model) data["device"] = ZqVariant(*model);
    data["meta"] = meta;
    return jsonOf(envelope("ZqPreset", 5, data, ZqVariant(kVarDictionary)));
}

std::string backupText(const std::vector<std::string>& names, std::optional<uint32_t> model) {
    ZqVariant presets(kVarArray);
    for (const std::string& name : names) presets.array()->append(ZqVariant(ZqString(name.c_str())));
    ZqVariant data(kVarDictionary);
    data["presets"] = presets;
    ZqVariant meta(kVarDictionary);
    if (model) meta["device"] = ZqVariant(*model);
    return jsonOf(envelope("ZqSetlist", 2, data, meta));
}

std::string presetName(const std::string& text) {
    const std::optional<ZqVariant> file = parsed(text);
    if (!file) return text;
    const ZqString* name = file->get("data").get("meta").get("name").string();
    return name != nullptr && name->text() != nullptr ? name->text() : text;
}

std::optional<std::vector<std::string>> backupNames(const std::string& text) {
    const std::optional<ZqVariant> file = parsed(text);
    if (!file) return std::nullopt;
    const ZqVariant::Array* presets = file->get("data").get("presets").array();
    if (presets == nullptr) return std::nullopt;
    std::vector<std::string> names;
    for (unsigned index = 0; index < presets->count(); ++index)
        if (const ZqString* name = (*presets)[index].string()) names.push_back(name->text());
    return names;
}

}  // namespace librarianfiles
