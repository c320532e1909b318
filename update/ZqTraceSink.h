#pragma once

#include <memory>

#include "IDozoreLogSink.h"
#include "ZqFile.h"
#include "ZqString.h"

// The update trace log: the file "UpdateLog.txt" in the device library's folder of the user's
// application-support area, emptied on creation and opened by a time stamp. Every failure is
// silent: without a file the sink discards what it is given. No lock; it is created, written and
// destroyed by the device library's initialising thread.
class ZqTraceSink : public IDozoreLogSink {
public:
    ZqTraceSink();
    ~ZqTraceSink() override;
    ZqTraceSink(const ZqTraceSink&) = delete;
    ZqTraceSink& operator=(const ZqTraceSink&) = delete;

    void write(const char* text) override;

    bool hasFile() const { return file_ != nullptr; }

    // The folders and the file of the log; each builds the folders that are missing and
    // answers a negative file-layer code when that fails.
    static int32_t makerFolderPath(ZqString& path);
    static int32_t logFolderPath(ZqString& path);
    static int32_t logFilePath(ZqString& path);

private:
    void writeOpeningStamp();

    std::unique_ptr<ZqFile> file_;
};
