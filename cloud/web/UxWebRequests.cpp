// The web client's request forms, the common parameters, the answer envelope, the error codes
// and the diagnostic log.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "UxWeb.h"

namespace {

constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset:utf-8";
constexpr const char* kJSONContentType = "application/json";
constexpr const char* kNoDataText = "No data received.";
// Both limits are in seconds and are set by run() only when timeoutsForUpload is on, which
// postMultipart() and postJSON() do.
constexpr uint32_t kUploadRequestSeconds = 30;
constexpr uint32_t kUploadResourceSeconds = 60;
constexpr uint32_t kReloadIgnoringCache = 1;

// Names whose values the log never prints, wherever they appear as "name=value".
constexpr const char* kSecretNames[] = {"pass", "password", "token", "apikey", "usid", "totp"};

bool isSecretName(const std::string& text, size_t start, size_t end) {
    // The lengths must agree before the bytes are compared, so "pass" does not match the first
    // four bytes of "password". The comparison is case-sensitive.
    for (const char* name : kSecretNames) {
        const size_t length = std::strlen(name);
        if (end - start == length && text.compare(start, length, name) == 0) {
            return true;
        }
    }
    return false;
}

bool isNameByte(char c) {
    // Spelled out as ASCII ranges, so the result does not depend on the locale and bytes above 127
    // are never part of a name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// Replaces the value of every secret "name=value" pair (a query, a form body, a method name
// with its query), and of every secret JSON member with a text value, by the marker. A value ends at '&', at white space, at the ": " that follows
// a method name in an error line, or at the end.
std::string redacted(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        // A name starts only where the byte before it is no name byte, and the whole run is then
        // taken at once. So "mytoken=1" is the name "mytoken", which is not in the list, and its
        // value is printed.
        const bool boundary = i == 0 || !isNameByte(line[i - 1]);
        if (boundary && isNameByte(line[i])) {
            size_t end = i;
            while (end < line.size() && isNameByte(line[end])) {
                ++end;
            }
            // The name itself is written before it is tested; the branches below add only what
            // follows it and move i past that.
            out.append(line, i, end - i);
            // A JSON member: "name" then a colon and a text value, as in a logged JSON body.
            if (i > 0 && line[i - 1] == '"' && end < line.size() && line[end] == '"' &&
                isSecretName(line, i, end)) {
                size_t colon = end + 1;
                while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) {
                    ++colon;
                }
                // If no colon stands at this place, the position is still computed, but the test
                // below rejects it before anything is written.
                size_t quote = colon + 1;
                while (quote < line.size() && (line[quote] == ' ' || line[quote] == '\t')) {
                    ++quote;
                }
                if (colon < line.size() && line[colon] == ':' && quote < line.size() &&
                    line[quote] == '"') {
                    size_t close = quote + 1;
                    while (close < line.size() && line[close] != '"') {
                        // A backslash takes the next byte with it, so an escaped quote inside the
                        // value does not end it. When the line stops right after a backslash,
                        // close ends up one past the size, which the std::min below brings back.
                        close += line[close] == '\\' ? 2 : 1;
                    }
                    // Copies the name's closing quote, the colon, any blanks and the value's
                    // opening quote exactly as they stood.
                    out.append(line, end, quote + 1 - end);
                    out.append(UxWeb::kSecretMarker);
                    // i stops on the closing quote, which the next round copies as an ordinary
                    // byte. For an unterminated value it stops at the end, so the rest of the line
                    // is hidden too.
                    i = std::min(close, line.size());
                    continue;
                }
            }
            // For example "token=abc&lang=en" keeps "&lang=en" and has "abc" replaced by the
            // marker. An empty value gets the marker as well.
            if (end < line.size() && line[end] == '=' && isSecretName(line, i, end)) {
                out.push_back('=');
                out.append(UxWeb::kSecretMarker);
                size_t valueEnd = end + 1;
                while (valueEnd < line.size() && line[valueEnd] != '&' &&
                       line[valueEnd] != ' ' && line[valueEnd] != '\n' &&
                       line[valueEnd] != '\r' && line[valueEnd] != '\t' &&
                       line.compare(valueEnd, 2, ": ") != 0) {
                    ++valueEnd;
                }
                i = valueEnd;
            } else {
                i = end;
            }
            continue;
        }
        out.push_back(line[i]);
        ++i;
    }
    return out;
}

// Decides whether parseAnswer() may read the service's code with toInt32(). Types outside this
// list, such as a boolean, do not count as a code.
bool isIntegerVariant(const ZqVariant& value) {
    switch (value.type()) {
    case kVarInt8:
    case kVarUInt8:
    case kVarInt32:
    case kVarUInt32:
    case kVarInt64:
    case kVarUInt64:
        return true;
    default:
        return false;
    }
}

// The leading decimal number of a text (an optional sign, then digits); 0 when it has none or
// when it does not fit 32 bits.
int32_t leadingNumber(const char* text) {
    // Leading blanks are not skipped: "73 x" gives 73, while " 73" gives 0.
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    int64_t value = 0;
    bool any = false;
    while (*text >= '0' && *text <= '9') {
        any = true;
        value = value * 10 + (*text - '0');
        // Checked after each digit, so value is at most 2147483648 before the next multiplication
        // and the 64-bit arithmetic cannot overflow. The limit is one above INT32_MAX because
        // "-2147483648" is still valid.
        if (value > int64_t{INT32_MAX} + 1) {
            return 0;
        }
        ++text;
    }
    if (!any) {
        return 0;
    }
    value = negative ? -value : value;
    // Settles the one magnitude the loop let through: 2147483648 without a minus sign does not fit
    // and gives 0.
    if (value > INT32_MAX || value < INT32_MIN) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

// Copies by length, so zero bytes inside the data survive. postMultipart() relies on this for
// binary uploads.
std::string textOf(const ZqBuffer& buffer) {
    if (buffer.length() == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<size_t>(buffer.length()));
}

// A dictionary to work on: a copy of the parameters, or an empty one when they are none.
ZqVariant dictionaryCopy(const ZqVariant& parameters) {
    if (parameters.type() == kVarDictionary) {
        return parameters;
    }
    return ZqVariant(kVarDictionary);
}

}  // namespace

void UxWeb::log(int32_t level, const char* format, ...) {
    // Returns before any formatting, so a message above the current level costs little more than
    // its arguments. A higher level number means more detail.
    if (logLevel_.load() < level) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The first vsnprintf() only measures and uses up the list it is given, so it works on a copy
    // and the original remains for the real formatting.
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (size > 0) {
        // One byte more than the text, because vsnprintf() also writes a terminating zero; the
        // second resize drops it again.
        line.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(line.data(), line.size(), format, arguments);
        line.resize(static_cast<size_t>(size));
    }
    va_end(arguments);
    // Redaction is applied to the finished line, so callers can log whole URLs and form bodies
    // without masking them first. Every message that passes the level check takes this way out.
    emit(redacted(line));
}

// Records the outcome and prints it when it is an error with a method name. Code 0 with empty
// texts is how the other methods clear the last error; an error with an empty method, as from
// getURL(), is recorded but not printed.
void UxWeb::setLastError(const ZqString& method, int32_t code, const ZqString& text) {
    recordOutcome(code, text);
    if (code != 0 && method.length() != 0) {
        log(1, "UxWeb ERROR: calling method %s: %d - %s\n", method.text(), code, text.text());
    }
}

void UxWeb::logLastError(const char* method) {
    log(1, "UxWeb ERROR: calling method %s: %d - %s\n", method != nullptr ? method : "",
        lastErrorCode(), lastErrorText().text());
}

// Turns the service's numbers into the client's negative codes. Consecutive service codes map to
// descending client codes, for instance 66 to -2104 and 72 to -2110, then 75 to -2111 and 15879 to
// -2118. A number outside the table, including the 0 that stands for a missing code, becomes
// kServiceUnknown.
int32_t UxWeb::mapServiceCode(int32_t serviceCode) {
    if (serviceCode >= 66 && serviceCode <= 72) {
        return -2104 - (serviceCode - 66);
    }
    if (serviceCode >= 75 && serviceCode <= 78) {
        return -2111 - (serviceCode - 75);
    }
    if (serviceCode >= 15876 && serviceCode <= 15879) {
        return -2115 - (serviceCode - 15876);
    }
    switch (serviceCode) {
    case 73:
        return -2101;
    case 74:
        return -2102;
    case 330:
        return -2119;
    case 331:
        return -2120;
    case 7718:
        return -2122;
    case 9995:
        return -2121;
    case 9996:
        return -2103;
    default:
        return UxWebError::kServiceUnknown;
    }
}

// Checks that the client is set up and adds what callGet() and callPost() send with every call. It
// writes into the caller's variant, which is why both pass a copy. On false the error is already
// recorded and no request should follow.
bool UxWeb::addCommonParams(const ZqString& method, ZqVariant& parameters) {
    ZqString name;
    ZqString version;
    ZqString token;
    ZqString key;
    {
        // All four values are copied under one lock, so they belong to the same moment even if
        // another thread logs in meanwhile. The lock is released before setLastError() is called.
        std::lock_guard<std::mutex> guard(stateLock_);
        name = appName_;
        version = appVersion_;
        token = token_;
        key = apiKey_;
    }
    if (name.length() == 0) {
        setLastError(method, UxWebError::kNoAppName, "No app name specified.");
        return false;
    }
    if (version.length() == 0) {
        setLastError(method, UxWebError::kNoAppVersion, "No app version specified.");
        return false;
    }
    // The shared null variant of a non-dictionary is never written through.
    if (parameters.type() != kVarDictionary) {
        // With anything but a dictionary, the assignments below would have no members of their own
        // to write to.
        parameters = ZqVariant(kVarDictionary);
    }
    parameters["format"] = "json";
    parameters["appname"] = name;
    parameters["appver"] = version;
    // Exactly one of the two is added: the token once a session exists, the API key otherwise.
    // That is how "login" can be called after the token has been cleared.
    if (token.length() != 0) {
        parameters["token"] = token;
    } else {
        parameters["apikey"] = key;
    }
    return true;
}

// Joins the members as "key=value" pairs with '&', in the order the dictionary iterates. Names and
// values are both escaped, so an '&' or '=' inside a value cannot split a pair. The same text
// serves as URL query and as form body; a non-dictionary gives the empty text.
ZqString UxWeb::buildQuery(const ZqVariant& parameters) {
    const ZqVariant::Dictionary* dictionary = parameters.dictionary();
    if (dictionary == nullptr) {
        return ZqString("");
    }
    std::string query;
    for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
        const ZqString key = escape(ZqString(it.key(), false), true);
        const ZqString value = escape(ZqString(it.value(), false), true);
        if (!query.empty()) {
            query.push_back('&');
        }
        query.append(key.text(), key.length());
        query.push_back('=');
        query.append(value.text(), value.length());
    }
    return ZqString(query.c_str());
}

ZqString UxWeb::urlFor(const ZqString& path, const ZqVariant& parameters, bool withAPIPath,
                       bool withQuery) const {
    ZqString url = getBaseURL(withAPIPath, true);
    url.append(path);
    if (withQuery) {
        const ZqString query = buildQuery(parameters);
        // No '?' is added for an empty query, so the URL then ends with the path.
        if (query.length() != 0) {
            url.append("?");
            url.append(query);
        }
    }
    return url;
}

// Every transfer held in memory passes through here. It creates the request, applies the options,
// performs it, records the outcome and destroys the request again. A successful transfer clears
// the last error, so callers set errors of their own only after this returns.
UxWeb::Transfer UxWeb::run(const ZqString& method, const ZqString& url, ZqHttpMethod httpMethod,
                           const ZqString& contentType, const void* body, uint64_t bodyLength,
                           ZqBuffer& out, const RequestOptions& options) {
    out.setLength(0);
    // A negative option means "follow the client-wide flag"; 0 and above decide for this request
    // alone.
    const bool cookies = options.cookies < 0 ? handleCookies_.load() : options.cookies != 0;
    ZqHttpRequest* request = createRequest(url, cookies);
    if (options.timeoutsForUpload) {
        request->setTimeouts(kUploadRequestSeconds, kUploadResourceSeconds);
        request->setCachePolicy(kReloadIgnoringCache);
    }
    // 0 leaves the request's own limit untouched instead of setting a limit of zero.
    if (options.maxAnswerBytes != 0) {
        request->setMaxAnswerBytes(options.maxAnswerBytes);
    }
    if (contentType.length() != 0) {
        request->setHeader("Content-Type", contentType);
    }
    const bool received = request->perform(httpMethod, bodyLength != 0 ? body : nullptr,
                                           bodyLength, out);
    Transfer outcome = Transfer::kBytes;
    if (received) {
        setLastError("", 0, "");
    } else {
        // The text has to be copied before destroyRequest() ends the request it comes from.
        const ZqString text = request->lastErrorText();
        // The transport gives every failed transfer a text: an empty one means the transfer
        // succeeded without a byte.
        outcome = text.length() == 0 ? Transfer::kEmptyAnswer : Transfer::kFailed;
        // An empty answer is recorded as a transfer error too, with an empty text. Callers that
        // tell the two apart, such as getAsset(), then replace it.
        setLastError(method, UxWebError::kTransfer, text);
    }
    destroyRequest(request);
    return outcome;
}

UxWeb::Transfer UxWeb::get(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out,
                           bool withAPIPath, const RequestOptions& options) {
    // The query is part of the URL here, while postForm() keeps it out of the URL and sends it as
    // the body.
    const ZqString url = urlFor(path, parameters, withAPIPath, true);
    log(2, "httpGet url: %s\n", url.text());
    return run(path, url, kZqHttpGet, "", nullptr, 0, out, options);
}

UxWeb::Transfer UxWeb::postForm(const ZqString& path, const ZqVariant& parameters,
                                ZqBuffer& out) {
    // Built without the query, so passwords and other parameters travel in the body only.
    const ZqString url = urlFor(path, parameters, true, false);
    log(2, "httpPost url: %s\n", url.text());
    const ZqString body = buildQuery(parameters);
    log(2, "PARAMS TO POST: %s\n", body.text());
    return run(path, url, kZqHttpPost, kFormContentType, body.text(), body.length(), out, {});
}

UxWeb::Transfer UxWeb::postMultipart(const ZqString& path, const ZqVariant& parameters,
                                     const ZqBuffer& data, ZqBuffer& out) {
    const ZqString url = urlFor(path, parameters, true, false);
    log(2, "UXWEB: httpPostToneData url: %s\n", url.text());
    // Each part opens with "--", the boundary and a line break, then its headers, an empty line
    // and the content. The last line carries a further "--" after the boundary, which tells the
    // receiver that no part follows.
    const std::string boundary = kMultipartBoundary;
    std::string body;
    if (const ZqVariant::Dictionary* dictionary = parameters.dictionary()) {
        for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
            const ZqString key(it.key(), false);
            const ZqString value(it.value(), false);
            body += "--" + boundary + "\r\n";
            body += std::string("Content-Disposition: form-data; name=\"") + key.text() +
                    "\"\r\n\r\n";
            // The value is appended by its length, not up to its first zero byte.
            body += std::string(value.text(), value.length()) + "\r\n";
        }
    }
    body += "--" + boundary + "\r\n";
    // The data follows the parameters as one last part named "upload".
    body += "Content-Disposition: form-data; name=\"upload\"; filename=\"ZqPreset.zqt\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += textOf(data);
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    ZqString contentType;
    contentType.format("multipart/form-data; charset=%s; boundary=%s", "utf-8",
                       boundary.c_str());
    RequestOptions options;
    options.timeoutsForUpload = true;
    return run(path, url, kZqHttpPost, contentType, body.data(), body.size(), out, options);
}

UxWeb::Transfer UxWeb::postJSON(const ZqString& path, const ZqVariant& parameters,
                                const ZqBuffer& body, ZqBuffer& out,
                                const RequestOptions& options) {
    // Unlike the two form posts, the parameters stay in the URL's query, because the body is taken
    // up by the JSON.
    const ZqString url = urlFor(path, parameters, true, true);
    log(2, "UXWEB: httpPostData url: %s\n", url.text());
    // This copy serves the log line only; the request sends the buffer's own bytes.
    const std::string text = textOf(body);
    log(2, "UXWEB: httpPostData body:\n%s\n", text.c_str());
    // Works on a copy of the options, so settings such as cookies are kept while the upload
    // timeouts are switched on.
    RequestOptions upload = options;
    upload.timeoutsForUpload = true;
    return run(path, url, kZqHttpPost, kJSONContentType, body.data(), body.length(), out,
               upload);
}

UxWeb::Transfer UxWeb::getURL(const ZqString& url, ZqBuffer& out) {
    log(2, "httpGet url: %s\n", url.text());
    // The URL is used exactly as given and no common parameters are added. The method name is
    // empty, so a failure is recorded but setLastError() prints no line.
    const Transfer outcome = run("", url, kZqHttpGet, "", nullptr, 0, out, {});
    if (outcome == Transfer::kBytes) {
        // The precision bounds the print to the buffer's length, as the data need not end in a
        // zero byte.
        log(5, "DATA: %.*s\n", static_cast<int>(out.length()),
            reinterpret_cast<const char*>(out.data()));
    }
    return outcome;
}

bool UxWeb::httpGet(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out,
                    bool withAPIPath) {
    // This and the public forms below reduce the three outcomes to one bool: an answer without a
    // byte returns false just like a failed transfer.
    return get(path, parameters, out, withAPIPath, RequestOptions()) == Transfer::kBytes;
}

bool UxWeb::httpPost(const ZqString& path, const ZqVariant& parameters, ZqBuffer& out) {
    return postForm(path, parameters, out) == Transfer::kBytes;
}

bool UxWeb::httpPostToneData(const ZqString& path, const ZqVariant& parameters,
                             const ZqBuffer& data, ZqBuffer& out) {
    return postMultipart(path, parameters, data, out) == Transfer::kBytes;
}

bool UxWeb::httpPostData(const ZqString& path, const ZqVariant& parameters, const ZqBuffer& body,
                         ZqBuffer& out) {
    return postJSON(path, parameters, body, out, RequestOptions()) == Transfer::kBytes;
}

bool UxWeb::httpGetURL(const ZqString& url, ZqBuffer& out) {
    return getURL(url, out) == Transfer::kBytes;
}

bool UxWeb::httpGetToFile(const ZqString& path, const ZqVariant& parameters,
                          const ZqString& filePath, bool withAPIPath,
                          ZqHttpProgressCallback callback, void* context) {
    return getToFile(path, parameters, filePath, withAPIPath, callback, context,
                     RequestOptions()) >= 0;
}

// Streams the answer to a file instead of a buffer, so it does not use run() and records its
// outcome itself. It returns the transport's code, where a negative value means failure. Of the
// options only maxAnswerBytes is read here.
int32_t UxWeb::getToFile(const ZqString& path, const ZqVariant& parameters,
                         const ZqString& filePath, bool withAPIPath,
                         ZqHttpProgressCallback callback, void* context,
                         const RequestOptions& options) {
    const ZqString url = urlFor(path, parameters, withAPIPath, true);
    log(2, "httpGet url: %s\n", url.text());
    ZqHttpRequest* request = createRequest(url);
    if (options.maxAnswerBytes != 0) {
        request->setMaxAnswerBytes(options.maxAnswerBytes);
    }
    request->setProgressCallback(callback, context);
    int32_t rc = request->downloadToFile(kZqHttpGet, nullptr, 0, filePath);
    // This one transport code is replaced by the client's general transfer error; other negative
    // codes reach the caller unchanged.
    if (rc == -12000) {
        rc = UxWebError::kTransfer;
    }
    // Must come before destroyRequest(), since the error text is read from the request.
    setLastError(path, rc, rc >= 0 ? ZqString("") : request->lastErrorText());
    destroyRequest(request);
    return rc;
}

// Runs one service call: copy the parameters, add the common ones, transfer, then unwrap the
// answer. The output is reset first, so it is null after any failure; for the same reason it must
// not be the variant passed as parameters.
bool UxWeb::callGet(const ZqString& method, const ZqVariant& parameters, ZqVariant& out) {
    out = ZqVariant();
    ZqVariant copy = dictionaryCopy(parameters);
    if (!addCommonParams(method, copy)) {
        return false;
    }
    ZqBuffer answer;
    if (get(method, copy, answer, true, RequestOptions()) != Transfer::kBytes) {
        return false;
    }
    return parseAnswer(method, answer, out);
}

// The same steps as callGet(), but the parameters go out as a form body, which keeps them out of
// the URL.
bool UxWeb::callPost(const ZqString& method, const ZqVariant& parameters, ZqVariant& out) {
    out = ZqVariant();
    ZqVariant copy = dictionaryCopy(parameters);
    if (!addCommonParams(method, copy)) {
        return false;
    }
    ZqBuffer answer;
    if (postForm(method, copy, answer) != Transfer::kBytes) {
        return false;
    }
    return parseAnswer(method, answer, out);
}

// Unwraps an answer of the form {"result": {"status": "OK", "data": ...}} and hands out only the
// "data" member. Each way out records an outcome, so the last error always matches the returned
// bool.
bool UxWeb::parseAnswer(const ZqString& method, const ZqBuffer& data, ZqVariant& out) {
    out = ZqVariant();
    if (data.length() == 0) {
        setLastError(method, UxWebError::kNoData, kNoDataText);
        return false;
    }
    ZqVariant parsed;
    if (!ZqVariant::fromJSON(data, parsed)) {
        setLastError(method, UxWebError::kMalformedJSON, "Malformed JSON data.");
        return false;
    }
    const ZqVariant& result = parsed.get("result");
    if (result.dictionary() == nullptr) {
        // Not the service's envelope: nothing says whether the service did what was asked.
        setLastError(method, UxWebError::kNoVerdict, "The answer holds no result.");
        return false;
    }
    const ZqVariant& status = result.get("status");
    if (status.string() != nullptr && *status.string() == "OK") {
        out = result.get("data");
        // An "OK" without data, or with a null in its place, is a failure: callers may rely on a
        // non-null output whenever this returns true.
        if (out.isNull()) {
            out = ZqVariant();
            setLastError(method, UxWebError::kNoData, kNoDataText);
            return false;
        }
        setLastError("", 0, "");
        return true;
    }
    // The service may send its code as a number or as text. Both 73 and "73" end up as -2101
    // through mapServiceCode(); a missing code stays 0 and is reported as kServiceUnknown.
    const ZqVariant& codeValue = result.get("code");
    int32_t code = 0;
    if (isIntegerVariant(codeValue)) {
        code = codeValue.toInt32();
    } else if (codeValue.type() == kVarString) {
        code = leadingNumber(codeValue.string()->text());
    }
    const ZqVariant& message = result.get("string");
    // The service's own message becomes the error text, and anything that is not a string is
    // recorded as an empty one.
    const ZqString text = message.type() == kVarString ? *message.string() : ZqString("");
    setLastError(method, mapServiceCode(code), text);
    return false;
}
