// The web client's firmware, asset and report operations: release lists, release images and
// steps scripts, the agreement and stored texts, assets by URL, the torvin request and the
// reports.
#include "UxWeb.h"

namespace {

constexpr const char* kNoDataText = "No data received.";
// The text already ends inside a query, with "apikey=" open, so the escaped key has to be the next
// thing appended.
constexpr const char* kAgreementPath = "asset/data/?refkey=standard_eula&apikey=";

}  // namespace

// Shared by the release list calls: callGet() fetches the answer, then each dictionary in
// "releases" is copied and stamped with the given product. The output is an empty array from the
// start, so a failed call leaves no null and no earlier list behind.
bool UxWeb::releaseList(const ZqVariant& parameters, uint32_t product, ZqVariant& releases) {
    releases = ZqVariant(kVarArray);
    ZqVariant data;
    if (!callGet("release/list", parameters, data)) {
        return false;
    }
    const ZqVariant& list = data.get("releases");
    const ZqVariant::Array* elements = list.array();
    // An accepted answer without a "releases" array counts as success with no releases, not as an
    // error.
    if (elements == nullptr) {
        return true;
    }
    for (uint32_t i = 0; i < elements->count(); ++i) {
        const ZqVariant& element = (*elements)[i];
        // An element that is not a dictionary cannot carry a release, nor its "product".
        if (element.type() != kVarDictionary) {
            continue;
        }
        // The parsed answer is read only, so the stamp goes on a copy. It replaces any "product"
        // the service sent.
        ZqVariant record = element;
        record["product"] = product;
        releases.array()->append(record);
    }
    return true;
}

bool UxWeb::getReleaseList(uint32_t midiId, const ZqString& language, ZqVariant& releases) {
    ZqVariant parameters(kVarDictionary);
    parameters["midi_id"] = midiId;
    if (language.length() != 0) {
        parameters["lang"] = language;
    }
    return releaseList(parameters, midiId, releases);
}

// Zero numbers and empty texts mean "not given" and leave their parameter out, except productsId,
// where 0 is sent as "all". The records are stamped with midiId, so a query with midiId 0 yields
// records whose "product" is 0.
bool UxWeb::getReleaseListForProducts(uint32_t productsId, uint32_t midiId,
                                      const ZqString& buildString, const ZqString& language,
                                      ZqVariant& releases, uint32_t count) {
    ZqVariant parameters(kVarDictionary);
    if (language.length() != 0) {
        parameters["lang"] = language;
    }
    if (buildString.length() != 0) {
        parameters["build_string"] = buildString;
    }
    if (midiId != 0) {
        parameters["midi_id"] = midiId;
    }
    if (count != 0) {
        parameters["count"] = count;
    }
    ZqString osName;
    uint32_t major = 0;
    uint32_t minor = 0;
    getOSInfo(osName, major, minor);
    ZqString osVersion;
    // Major 10 and minor 4 go out as "10.4". The casts match the arguments to %d.
    osVersion.format("%d.%d", static_cast<int>(major), static_cast<int>(minor));
    parameters["osname"] = osName;
    parameters["osver"] = osVersion;
    if (productsId == 0) {
        parameters["products_id"] = "all";
    } else {
        parameters["products_id"] = productsId;
    }
    return releaseList(parameters, midiId, releases);
}

bool UxWeb::getReleaseListForProducts(uint32_t productsId, uint32_t midiId,
                                      const ZqString& language, ZqVariant& releases,
                                      uint32_t count) {
    return getReleaseListForProducts(productsId, midiId, "", language, releases, count);
}

// Image requests do not pass through addCommonParams(), so the session token is added here, under
// the name "usid" instead of "token". Without a session the parameter is left out and no API key
// takes its place.
ZqVariant UxWeb::imageParameters(uint64_t releaseId) const {
    ZqVariant parameters(kVarDictionary);
    // The cast names one exact type, because uint64_t is unsigned long on some platforms and
    // unsigned long long on others.
    parameters["rid"] = ZqVariant(static_cast<unsigned long long>(releaseId));
    const ZqString held = token();
    if (held.length() != 0) {
        parameters["usid"] = held;
    }
    return parameters;
}

bool UxWeb::getFWUpdateImageForRelease(uint64_t releaseId, ZqBuffer& out) {
    return getFWUpdateImageForRelease(releaseId, out, kFirmwareImageMaxBytes);
}

bool UxWeb::getFWUpdateImageForRelease(uint64_t releaseId, ZqBuffer& out, uint64_t maxBytes) {
    // The image is held in memory: the transfer may grow to the firmware bound and no further.
    RequestOptions options;
    // A limit of 0 means "no limit of the caller's own". The caller can lower the firmware bound
    // but not raise it.
    options.maxAnswerBytes =
        maxBytes == 0 || maxBytes > kFirmwareImageMaxBytes ? kFirmwareImageMaxBytes : maxBytes;
    switch (get("getrelease", imageParameters(releaseId), out, false, options)) {
    case Transfer::kBytes:
        return true;
    // run() has already recorded this case as a transfer error with an empty text, so it is
    // replaced by an error that says something. After kFailed the transport's own text is kept.
    case Transfer::kEmptyAnswer:
        setLastError("getFWUpdateImageForRelease", UxWebError::kNoData, kNoDataText);
        return false;
    case Transfer::kFailed:
        break;
    }
    return false;
}

bool UxWeb::getFWUpdateImageForReleaseToFile(uint64_t releaseId, const ZqString& filePath,
                                             ZqHttpProgressCallback callback, void* context) {
    RequestOptions options;
    // The same firmware bound holds for the file as for the image in memory. getToFile() returns a
    // negative code on failure, so 0 and above mean success.
    options.maxAnswerBytes = kFirmwareImageMaxBytes;
    return getToFile("getrelease", imageParameters(releaseId), filePath, false, callback,
                     context, options) >= 0;
}

bool UxWeb::getFWUpdateStepsDataForRelease(uint64_t releaseId, uint32_t midiId,
                                           const ZqString& language, ZqVariant& steps) {
    // The steps are an empty dictionary on every failure path. The answer goes into a separate
    // variant because callGet() resets its output to null before it does anything else.
    steps = ZqVariant(kVarDictionary);
    // Steps need a session: without a token no request is sent, although callGet() alone would
    // fall back to the API key.
    if (token().length() == 0) {
        setLastError("getFWUpdateStepsDataForRelease", UxWebError::kUnknownWebError,
                     "Unknown web error.");
        return false;
    }
    ZqVariant parameters(kVarDictionary);
    parameters["rid"] = ZqVariant(static_cast<unsigned long long>(releaseId));
    parameters["midi_id"] = midiId;
    if (language.length() != 0) {
        parameters["lang"] = language;
    }
    ZqVariant data;
    if (!callGet("updatesteps/get", parameters, data)) {
        return false;
    }
    steps = data;
    return true;
}

// Builds its own URL and calls run() directly, because the path constant already holds a query and
// takes the key at its end. On failure the caller's text stays as it was; an accepted answer whose
// "data" is not text sets it to the empty text.
bool UxWeb::getStandardEula(ZqString& text) {
    ZqString key;
    {
        // The lock covers only the copy of the key, so it is not held during the transfer.
        std::lock_guard<std::mutex> guard(stateLock_);
        key = apiKey_;
    }
    // The key comes from a setting whose shape nothing checks: escaped, it cannot change the
    // URL, and a key of hexadecimal digits goes out unchanged.
    ZqString path(kAgreementPath);
    path.append(escape(key, true));
    ZqString url = getBaseURL(true, true);
    url.append(path);
    log(2, "httpGet url: %s\n", url.text());
    ZqBuffer answer(kZqBufferGrowDoubling, 256);
    bool result = false;
    // The path doubles as the method name in error lines. It contains "apikey=", whose value log()
    // replaces by the marker.
    if (run(path, url, kZqHttpGet, "", nullptr, 0, answer, RequestOptions()) ==
        Transfer::kBytes) {
        ZqVariant data;
        result = parseAnswer(path, answer, data);
        if (result) {
            const ZqVariant& member = data.get("data");
            text = member.string() != nullptr ? *member.string() : ZqString("");
        }
    }
    // The agreement's failures are recorded (and printed) above, then cleared: the callers
    // read the result alone.
    setLastError("", 0, "");
    return result;
}

// Goes through callGet(), so the token or the API key is sent along, unlike getAsset().
bool UxWeb::getAssetData(const ZqString& refKey, ZqVariant& data) {
    ZqVariant parameters(kVarDictionary);
    parameters["refkey"] = refKey;
    return callGet("asset/data", parameters, data);
}

bool UxWeb::getAsset(const ZqString& url, ZqBuffer& out) {
    // An asset URL may point at any host: no token or API key goes with it.
    switch (getURL(url, out)) {
    case Transfer::kBytes:
        return true;
    case Transfer::kEmptyAnswer:
        // Replaces the textless transfer error that run() recorded for an empty answer.
        setLastError("getAsset", UxWebError::kNoData, kNoDataText);
        return false;
    case Transfer::kFailed:
        break;
    }
    return false;
}

bool UxWeb::sendTorvinRequest(uint32_t torvinVersion, const ZqString& first,
                              const ZqString& second, const ZqVariant& body, ZqVariant& data) {
    ZqString path;
    path.format("torvin/%s/%s", first.text(), second.text());
    ZqVariant parameters(kVarDictionary);
    parameters["torvinVersion"] = torvinVersion;
    ZqBuffer json(kZqBufferGrowDoubling, 256);
    if (!body.toJSON(json)) {
        // A body that cannot be written as JSON is emptied, so no half-written text is sent. The
        // request itself still goes out.
        json.setLength(0);
    }
    // Cookies go with this request alone: the client-wide flag never changes, so requests of
    // other threads never pick up cookie handling meanwhile.
    RequestOptions options;
    // Any value from 0 up overrides the client-wide cookie flag for this request; a negative one
    // would follow it.
    options.cookies = 1;
    return upload(path, parameters, json, kUxWebDataJSON, data, options);
}

ZqString UxWeb::getTorvinBasePath() const {
    ZqString path;
    // Version 2 gives "/api/rest/v2/torvin". This is a path without scheme or host.
    path.format("/api/rest/v%d/torvin", static_cast<int>(apiVersion()));
    return path;
}

bool UxWeb::logStats(const ZqString& ssid, const ZqString& said, const ZqString& v) {
    ZqVariant parameters(kVarDictionary);
    parameters["ssid"] = ssid;
    parameters["said"] = said;
    parameters["v"] = v;
    // The answer is dropped, but it still decides the result: parseAnswer() also returns false for
    // an "OK" status that comes without "data".
    ZqVariant data;
    return callPost("stats/log", parameters, data);
}

bool UxWeb::sendUpdaterComplete(const ZqVariant& parameters) {
    ZqVariant data;
    // Parameters that are no dictionary are replaced by an empty one in callPost(), so the call
    // then carries the common parameters alone.
    return callPost("updater/complete", parameters, data);
}
