#include "FirmwareRelease.h"

#include <array>
#include <cstddef>
#include <limits>

#include "UxWeb.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

std::string textOf(const ZqVariant& value) {
    const ZqString text(value, false);
    return text.length() == 0 ? std::string() : std::string(text.text(), text.length());
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a version text the way the scanf conversions "%d", "%1d" and "%c" and a literal "."
// would, without their undefined cases: a number beyond the signed 32-bit range stops the
// reading and marks the whole form as not fitting.
class VersionScanner {
public:
    explicit VersionScanner(const std::string& text) : text_(text) {}

    // "%d": blanks, an optional sign, at least one digit.
    bool number(int64_t& out) {
        size_t at = skipBlanks();
        bool negative = false;
        if (at < text_.size() && (text_[at] == '-' || text_[at] == '+')) {
            negative = text_[at] == '-';
            ++at;
        }
        if (at >= text_.size() || !isDigit(text_[at])) {
            return false;
        }
        int64_t value = 0;
        const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                       : std::numeric_limits<int32_t>::max();
        while (at < text_.size() && isDigit(text_[at])) {
            value = value * 10 + (text_[at] - '0');
            if (value > limit) {
                overflow_ = true;
                return false;
            }
            ++at;
        }
        position_ = at;
        out = negative ? -value : value;
        return true;
    }

    // "%1d": blanks, then one character that must be a digit (a sign alone is no number).
    bool digit(int64_t& out) {
        const size_t at = skipBlanks();
        if (at >= text_.size() || !isDigit(text_[at])) {
            return false;
        }
        out = text_[at] - '0';
        position_ = at + 1;
        return true;
    }

    // "%c": the next character, blanks included.
    bool character(int64_t& out) {
        if (position_ >= text_.size()) {
            return false;
        }
        out = static_cast<unsigned char>(text_[position_++]);
        return true;
    }

    bool point() {
        if (position_ >= text_.size() || text_[position_] != '.') {
            return false;
        }
        ++position_;
        return true;
    }

    bool overflowed() const { return overflow_; }

private:
    size_t skipBlanks() const {
        size_t at = position_;
        while (at < text_.size() && isSpace(text_[at])) {
            ++at;
        }
        return at;
    }

    const std::string& text_;
    size_t position_ = 0;
    bool overflow_ = false;
};

// One step of a form: a literal point, or a conversion into one of the fields.
enum class Step { kPoint, kNumber, kDigit, kCharacter };
enum Field : size_t { kMajor, kTens, kUnits, kBuild, kLetter, kFieldCount };

struct FormStep {
    Step step;
    Field field;
};

struct Form {
    std::array<FormStep, 8> steps;
    size_t stepCount;
};

// Runs a form over the text from cleared fields; the count of conversions made, or -1 when a
// number did not fit.
int scan(const std::string& text, const Form& form, std::array<int64_t, kFieldCount>& fields) {
    fields.fill(0);
    VersionScanner scanner(text);
    int converted = 0;
    for (size_t i = 0; i < form.stepCount; ++i) {
        const FormStep& step = form.steps[i];
        bool read = false;
        switch (step.step) {
        case Step::kPoint:
            if (!scanner.point()) {
                return converted;
            }
            continue;
        case Step::kNumber:
            read = scanner.number(fields[step.field]);
            break;
        case Step::kDigit:
            read = scanner.digit(fields[step.field]);
            break;
        case Step::kCharacter:
            read = scanner.character(fields[step.field]);
            break;
        }
        if (!read) {
            return scanner.overflowed() ? -1 : converted;
        }
        ++converted;
    }
    return converted;
}

bool isAlphabetic(int64_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every field is cut to its width before it is shifted, so nothing spills into its neighbour.
uint32_t masked(int64_t value, uint32_t mask) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value)) & mask;
}

uint32_t letterBits(uint32_t code) {
    if (code >= 'A' && code <= 'Z') {
        code += 'a' - 'A';
    }
    return code >= 'a' && code <= 'z' ? code : 0;
}

uint32_t pack(const std::array<int64_t, kFieldCount>& fields) {
    return masked(fields[kMajor], 0xFF) << 24 | masked(fields[kTens], 0x0F) << 20 |
           masked(fields[kUnits], 0x0F) << 16 | masked(fields[kBuild], 0xFF) << 8 |
           letterBits(masked(fields[kLetter], 0xFF));
}

constexpr FormStep kPoint{Step::kPoint, kMajor};

// "%d.%d.%d.%d": the four numbers land in major, tens (the whole minor for now), build and
// letter.
constexpr Form kFourNumbers{{{{Step::kNumber, kMajor}, kPoint, {Step::kNumber, kTens}, kPoint,
                              {Step::kNumber, kBuild}, kPoint, {Step::kNumber, kLetter}}},
                            7};
// "%d.%1d.%1d%c"
constexpr Form kDotted{{{{Step::kNumber, kMajor}, kPoint, {Step::kDigit, kTens}, kPoint,
                         {Step::kDigit, kUnits}, {Step::kCharacter, kLetter}}},
                       6};
// "%d.%1d%c"
constexpr Form kTensLetter{
    {{{Step::kNumber, kMajor}, kPoint, {Step::kDigit, kTens}, {Step::kCharacter, kLetter}}}, 4};
// "%d.%1d%1d%c"
constexpr Form kMinorLetter{{{{Step::kNumber, kMajor}, kPoint, {Step::kDigit, kTens},
                              {Step::kDigit, kUnits}, {Step::kCharacter, kLetter}}},
                            5};
// "%d.%1d%1d.%d%c"
constexpr Form kMinorBuild{{{{Step::kNumber, kMajor}, kPoint, {Step::kDigit, kTens},
                             {Step::kDigit, kUnits}, kPoint, {Step::kNumber, kBuild},
                             {Step::kCharacter, kLetter}}},
                           7};

}  // namespace

uint32_t FirmwareReleaseVersion::parse(const std::string& text) {
    std::array<int64_t, kFieldCount> fields{};
    if (scan(text, kFourNumbers, fields) == 4) {
        // The minor number as two decimal digits; the fourth number counts letters from 'a' = 1.
        const uint32_t minor = masked(fields[kTens], 0xFF);
        fields[kTens] = minor / 10;
        fields[kUnits] = minor % 10;
        fields[kLetter] = (96 + masked(fields[kLetter], 0xFF)) & 0xFF;
        return pack(fields);
    }
    if (scan(text, kDotted, fields) >= 3) {
        return pack(fields);
    }
    if (scan(text, kTensLetter, fields) == 3 && isAlphabetic(fields[kLetter])) {
        return pack(fields);
    }
    if (scan(text, kMinorLetter, fields) == 4 && isAlphabetic(fields[kLetter])) {
        return pack(fields);
    }
    // The last form is taken however far it read, unless a number did not fit.
    if (scan(text, kMinorBuild, fields) < 0) {
        return 0;
    }
    return pack(fields);
}

int64_t FirmwareReleaseConversion::readSigned(const ZqVariant& value) {
    constexpr auto kSignedMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    switch (value.type()) {
    case kVarInt8:
        return value.toInt8();
    case kVarInt32:
        return value.toInt32();
    case kVarInt64:
        return value.int64Value();
    case kVarString: {
        const ZqString* text = value.string();
        if (text != nullptr && text->text()[0] == '-') {
            // The digits after the sign, read as the unsigned rule reads a text: whole decimal
            // numbers only. Down to the signed minimum; "-" alone and "-0" give 0.
            const uint64_t magnitude = UxWeb::readUnsigned(ZqVariant(text->text() + 1));
            return magnitude <= kSignedMax + 1 ? static_cast<int64_t>(0 - magnitude) : 0;
        }
        break;
    }
    default:
        break;
    }
    // Unsigned numbers, booleans and unsigned texts as the unsigned rule reads them, kept only
    // within the signed range; floats, null and containers give 0 there.
    const uint64_t unsignedValue = UxWeb::readUnsigned(value);
    return unsignedValue <= kSignedMax ? static_cast<int64_t>(unsignedValue) : 0;
}

FirmwareRelease FirmwareRelease::fromRecord(const ZqVariant& record, bool loggedIn) {
    FirmwareRelease release;
    release.id = UxWeb::readUnsigned(record.get("id"));
    release.version = textOf(record.get("version"));
    release.description = textOf(record.get("description"));
    release.build_string = textOf(record.get("build_string"));
    release.md5Checksum = textOf(record.get("md5Checksum"));
    release.pre_update_url = textOf(record.get("pre_update_url"));
    release.post_update_url = textOf(record.get("post_update_url"));
    release.fail_update_url = textOf(record.get("fail_update_url"));
    release.shortnote = textOf(record.get("shortnote"));
    release.short_note = textOf(record.get("short_note"));
    release.release_date_unix = FirmwareReleaseConversion::readSigned(record.get("release_date_unix"));
    release.release_date = textOf(record.get("release_date"));
    release.filesize = FirmwareReleaseConversion::readSigned(record.get("filesize"));
    release.fetchedWhileLoggedIn = loggedIn;
    return release;
}
