#pragma once

#include "IDozoreLogSink.h"
#include "ZqString.h"

// The update trace log: the file "UpdateLog.txt" in the device library's folder of the user's
// application-support area, emptied on creation and opened by a time stamp. Every failure is
// silent: without a file the sink discards what it is given. No lock; it is created, written and
// destroyed by the device library's initialising thread. A symbolic link (or anything but a
// plain file) in the log's place is refused and left as it is: the sink then has no file.
class ZqTraceSink : public IDozoreLogSink {
public:
    ZqTraceSink();
    ~ZqTraceSink() override;
    ZqTraceSink(const ZqTraceSink&) = delete;
    ZqTraceSink& operator=(const ZqTraceSink&) = delete;

    void write(const char* text) override;

    bool hasFile() const { return descriptor_ >= 0; }

    // The folders and the file of the log; each builds the folders that are missing and
    // answers a negative file-layer code when that fails.
    static int32_t makerFolderPath(ZqString& path);
    static int32_t logFolderPath(ZqString& path);
    static int32_t logFilePath(ZqString& path);

private:
    void writeOpeningStamp();

    int descriptor_ = -1;
};
