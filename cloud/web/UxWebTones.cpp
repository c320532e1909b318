// The web client's preset-sharing operations: ratings, sharing, songs and favourites, the
// user's list and the search, the tone download, the uploads and deletion.
#include "UxWeb.h"

namespace {

constexpr const char* kNoDataText = "No data received.";

// The dictionary starts with nothing but "id", so callers add their own fields to it; getSong uses
// it for a song's id as well. On 64-bit Linux uint64_t is unsigned long, a different type from
// unsigned long long, so the cast fixes which one reaches the ZqVariant constructor.
ZqVariant toneParameters(uint64_t toneId) {
    ZqVariant parameters(kVarDictionary);
    parameters["id"] = ZqVariant(static_cast<unsigned long long>(toneId));
    return parameters;
}

}  // namespace

// Reads an id from an answer whether it came as an integer, a bool or text. Negative numbers,
// unreadable text and other types, null included, come back as 0, so a caller cannot tell a
// missing id from a real 0.
uint64_t UxWeb::readUnsigned(const ZqVariant& value) {
    switch (value.type()) {
    case kVarInt8:
        return value.toInt8() < 0 ? 0 : static_cast<uint64_t>(value.toInt8());
    case kVarInt32:
        return value.toInt32() < 0 ? 0 : static_cast<uint64_t>(value.toInt32());
    case kVarInt64:
        return value.int64Value() < 0 ? 0 : static_cast<uint64_t>(value.int64Value());
    case kVarUInt8:
        return value.toUInt8();
    case kVarUInt32:
        return value.toUInt32();
    case kVarUInt64:
        return value.uint64Value();
    case kVarBool:
        return value.toBool() ? 1 : 0;
    case kVarString: {
        const ZqString* text = value.string();
        if (text == nullptr || text->length() == 0) {
            return 0;
        }
        // Digits only, to the end: a sign, blanks or a trailing letter give 0, and so does a
        // number beyond 64 bits.
        uint64_t result = 0;
        for (const char* p = text->text(); *p != '\0'; ++p) {
            if (*p < '0' || *p > '9') {
                return 0;
            }
            const auto digit = static_cast<uint64_t>(*p - '0');
            // Tests for overflow before multiplying, since unsigned arithmetic would wrap
            // silently. With 1844674407370955161 read so far, a next digit 5 gives exactly
            // UINT64_MAX and passes; for a 6 the bound drops to 1844674407370955160 and the text
            // counts as 0.
            if (result > (UINT64_MAX - digit) / 10) {
                return 0;
            }
            result = result * 10 + digit;
        }
        return result;
    }
    default:
        return 0;
    }
}

// newRating is set to -1 before the call, so after a failure the caller does not find an old
// rating in it.
bool UxWeb::rateTone(uint64_t toneId, int32_t rating, int32_t& newRating) {
    newRating = -1;
    ZqVariant parameters = toneParameters(toneId);
    parameters["rating"] = rating;
    ZqVariant data;
    if (!callGet("gallerix/rate", parameters, data)) {
        return false;
    }
    newRating = data.get("rating").toInt32();
    log(2, "NEW RATING: %d\n", newRating);
    return true;
}

bool UxWeb::unrateTone(uint64_t toneId, int32_t& newRating) {
    newRating = -1;
    ZqVariant data;
    if (!callGet("gallerix/unrate", toneParameters(toneId), data)) {
        return false;
    }
    newRating = data.get("rating").toInt32();
    log(2, "NEW RATING: %d\n", newRating);
    return true;
}

// True means that the call succeeded, not that there is a link: when the answer's "url" is not a
// string, link stays empty.
bool UxWeb::shareTone(uint64_t toneId, ZqString& link) {
    link = "";
    ZqVariant data;
    if (!callGet("gallerix/share", toneParameters(toneId), data)) {
        return false;
    }
    const ZqVariant& url = data.get("url");
    if (url.string() != nullptr) {
        link = *url.string();
    }
    log(2, "NEW SHARE URL: %s\n", link.text());
    return true;
}

bool UxWeb::unshareTone(uint64_t toneId) {
    ZqVariant data;
    return callGet("gallerix/unshare", toneParameters(toneId), data);
}

// Looks the song up by artist and title in one fixed source, while getSongIDFromSource sends the
// same path a source and the id used there. Both return true with songId 0 when the answer holds
// no usable id, so callers must test songId as well.
bool UxWeb::getSongID(const ZqString& artist, const ZqString& title, uint64_t& songId) {
    songId = 0;
    ZqVariant parameters(kVarDictionary);
    parameters["artist"] = artist;
    parameters["title"] = title;
    parameters["source"] = "itunes";
    ZqVariant data;
    if (!callGet("song/songid", parameters, data)) {
        return false;
    }
    songId = readUnsigned(data.get("id"));
    return true;
}

bool UxWeb::getSongIDFromSource(const ZqString& source, const ZqString& sourceId,
                                uint64_t& songId) {
    songId = 0;
    ZqVariant parameters(kVarDictionary);
    parameters["source"] = source;
    parameters["id"] = sourceId;
    ZqVariant data;
    if (!callGet("song/songid", parameters, data)) {
        return false;
    }
    songId = readUnsigned(data.get("id"));
    return true;
}

bool UxWeb::getSong(uint64_t songId, ZqVariant& data) {
    return callGet("song/song", toneParameters(songId), data);
}

bool UxWeb::addFavorite(uint64_t toneId, uint64_t songId) {
    ZqVariant parameters = toneParameters(toneId);
    parameters["songs_id"] = ZqVariant(static_cast<unsigned long long>(songId));
    ZqVariant data;
    return callGet("gallerix/favorite", parameters, data);
}

// Adding and removing share one path; the "remove" field alone makes the difference, so leaving it
// out would add the favourite.
bool UxWeb::removeFavorite(uint64_t toneId, uint64_t songId) {
    ZqVariant parameters = toneParameters(toneId);
    parameters["songs_id"] = ZqVariant(static_cast<unsigned long long>(songId));
    parameters["remove"] = "1";
    ZqVariant data;
    return callGet("gallerix/favorite", parameters, data);
}

// Common to the user's list and the search. tones is an empty array unless the answer holds one,
// and a missing array still returns true; listed is what tells that case from a list that is
// really empty. parameters and tones must be different objects, because tones is reset before
// parameters is sent.
bool UxWeb::toneList(const ZqVariant& parameters, ZqVariant& tones, bool search,
                     bool* listed) {
    tones = ZqVariant(kVarArray);
    if (listed != nullptr) {
        *listed = false;
    }
    ZqVariant data;
    if (!callGet("gallerix/tones", parameters, data)) {
        return false;
    }
    const ZqVariant& list = data.get("tones");
    if (list.array() == nullptr) {
        return true;
    }
    if (listed != nullptr) {
        *listed = true;
    }
    tones = list;
    // Only a search that found nothing stores the song id the server looked for; a search with
    // results leaves the earlier value in lastSearchedSongId_.
    if (search && list.count() == 0) {
        const uint64_t songId = readUnsigned(data.get("searched_song_id"));
        lastSearchedSongId_.store(songId);
        // The id is cut to 32 bits for the log line alone; the stored value keeps all 64.
        log(2, "Last Searched song id: %d\n", static_cast<int>(static_cast<uint32_t>(songId)));
    }
    return true;
}

bool UxWeb::getMyTones(const ZqVariant& parameters, ZqVariant& tones) {
    bool listed = false;
    return getMyTones(parameters, tones, listed);
}

// Works on a copy, as the caller's parameters are const and "mytones" must be added. Anything but
// a dictionary is replaced by an empty one, so the request then carries no filter of the caller's.
bool UxWeb::getMyTones(const ZqVariant& parameters, ZqVariant& tones, bool& listed) {
    ZqVariant copy = parameters.type() == kVarDictionary ? parameters : ZqVariant(kVarDictionary);
    copy["mytones"] = "1";
    return toneList(copy, tones, false, &listed);
}

bool UxWeb::getMyTones(ZqVariant& tones) { return getMyTones(ZqVariant(kVarDictionary), tones); }

bool UxWeb::getMyTones(int32_t revision, ZqVariant& tones) {
    ZqVariant parameters(kVarDictionary);
    ZqString text;
    text.format("%d", revision);
    parameters["revision"] = text;
    return getMyTones(parameters, tones);
}

bool UxWeb::searchTones(const ZqVariant& parameters, ZqVariant& tones) {
    return toneList(parameters, tones, true, nullptr);
}

// A preset file is JSON with a dictionary under "data". getToneData relies on this to tell a tone
// from the server's answer envelope, which has its dictionary under "result".
bool UxWeb::isPresetFile(const ZqBuffer& data) {
    ZqVariant file;
    return ZqVariant::fromJSON(data, file) && file.get("data").dictionary() != nullptr;
}

// Unlike the calls above, this one expects the file itself as the body, so it uses get directly
// and judges the bytes here. On true, data holds the preset file exactly as received.
bool UxWeb::getToneData(uint64_t toneId, ZqBuffer& data) {
    ZqVariant parameters = toneParameters(toneId);
    // Only the credential goes with the download, none of the other common parameters.
    const ZqString held = token();
    if (held.length() != 0) {
        parameters["token"] = held;
    } else {
        ZqString key;
        {
            // The key is copied under the lock and the lock is released before the download, so
            // other threads do not wait for the network.
            std::lock_guard<std::mutex> guard(stateLock_);
            key = apiKey_;
        }
        parameters["apikey"] = key;
    }
    switch (get("gallerix/tone", parameters, data, true, RequestOptions())) {
    case Transfer::kBytes: {
        if (isPresetFile(data)) {
            return true;
        }
        // A refusal arrives as an answer envelope in place of the file and an error page as no
        // JSON at all: the envelope's code is the last error (so an expired session is seen),
        // and nothing of the body is left for a caller to store as the tone.
        ZqVariant parsed;
        const bool envelope =
            ZqVariant::fromJSON(data, parsed) && parsed.get("result").dictionary() != nullptr;
        ZqVariant ignored;
        // parseAnswer runs only for an envelope. If it returns true, the server reported success
        // but sent no tone, which is counted as malformed just like a body that is no envelope; if
        // it returns false, its own error is left standing.
        if (!envelope || parseAnswer("getToneData", data, ignored)) {
            setLastError("getToneData", UxWebError::kMalformedJSON, "Malformed JSON data.");
        }
        data.setLength(0);
        return false;
    }
    case Transfer::kEmptyAnswer:
        setLastError("getToneData", UxWebError::kNoData, kNoDataText);
        return false;
    case Transfer::kFailed:
        break;
    }
    return false;
}

// Common to the uploads. The common parameters go into a copy, and out is reset first, so it must
// not be the same object as parameters. Only the JSON format makes use of options.
bool UxWeb::upload(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& data,
                   UxWebDataFormat format, ZqVariant& out, const RequestOptions& options) {
    out = ZqVariant();
    ZqVariant copy = parameters.type() == kVarDictionary ? parameters : ZqVariant(kVarDictionary);
    if (!addCommonParams(path, copy)) {
        return false;
    }
    ZqBuffer answer;
    Transfer outcome;
    if (format == kUxWebDataMultipart) {
        outcome = postMultipart(path, copy, data, answer);
    } else if (format == kUxWebDataJSON) {
        outcome = postJSON(path, copy, data, answer, options);
    } else {
        setLastError(path, UxWebError::kFormatNotSupported, "Data format not supported.");
        return false;
    }
    // An empty answer is a failure here too, and out stays as it was reset above.
    if (outcome != Transfer::kBytes) {
        return false;
    }
    return parseAnswer(path, answer, out);
}

bool UxWeb::uploadData(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& data,
                       UxWebDataFormat format, ZqVariant& out) {
    return upload(path, parameters, data, format, out, RequestOptions());
}

bool UxWeb::uploadTone(const ZqBuffer& data, ZqVariant& out) {
    return uploadData("gallerix/tone", ZqVariant(kVarDictionary), data, kUxWebDataMultipart, out);
}

bool UxWeb::publishTone(const ZqBuffer& data, ZqVariant& out) {
    ZqVariant parameters(kVarDictionary);
    parameters["public"] = "1";
    return uploadData("gallerix/tone", parameters, data, kUxWebDataMultipart, out);
}

// The three tone uploads post to one path and differ only in their fields: none for uploadTone,
// "public" for publishTone, and here the id of the tone that the data belongs to.
bool UxWeb::uploadToneRevision(const ZqBuffer& data, uint64_t toneId, ZqVariant& out) {
    return uploadData("gallerix/tone", toneParameters(toneId), data, kUxWebDataMultipart, out);
}

bool UxWeb::deleteTone(uint64_t toneId) {
    ZqVariant data;
    return callGet("gallerix/delete", toneParameters(toneId), data);
}
