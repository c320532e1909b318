#pragma once

#include <cstdint>
#include <string>

class ZqVariant;

// One firmware release of one device as the release catalogue keeps it: the members of one
// record of the service's release list, read by fixed conversions, and the login state under
// which the list was fetched. A plain value; copies are handed out, never references.
struct FirmwareRelease {
    uint64_t id = 0;
    std::string version;
    std::string description;
    std::string build_string;
    std::string md5Checksum;
    std::string videoUrl;  // no member of the record fills it
    std::string pre_update_url;
    std::string post_update_url;
    std::string fail_update_url;
    std::string shortnote;
    std::string short_note;
    int64_t release_date_unix = 0;
    std::string release_date;
    int64_t filesize = 0;
    bool fetchedWhileLoggedIn = false;

    // The release of one record of the list; missing members and members of another kind read
    // as the empty text or 0.
    static FirmwareRelease fromRecord(const ZqVariant& record, bool fetchedWhileLoggedIn);
};

namespace FirmwareReleaseVersion {

// The packed firmware version word of a release's version text (major in bits 24-31, the tens
// and units digits of the minor in bits 20-23 and 16-19, build in bits 8-15, a lower-case letter
// or 0 in bits 0-7); 0 when no form fits. Four dotted numbers are tried first, then the short
// forms ("1.04", "1.04a", "1.3a", "1.04.2c", "1.2.3"), in a fixed order.
uint32_t parse(const std::string& text);

}  // namespace FirmwareReleaseVersion

namespace FirmwareReleaseConversion {

// The signed reading of a record member ("filesize", "release_date_unix"): signed numbers and
// booleans as they are, unsigned ones when they fit the signed range, a text only when it is a
// whole decimal number (a negative one with its "-", a positive one only when above 0 as a
// signed number); everything else 0.
int64_t readSigned(const ZqVariant& value);

}  // namespace FirmwareReleaseConversion
