#pragma once

#include <cstdint>
#include <memory>

#include "ZqString.h"

class IZqFolderWatchListener;

// Tells listeners when something changes inside registered folders (their whole trees). One
// event stream covers every registered folder; changes are collected for about a second and
// delivered on the main queue, which the application's loop pumps. The watcher has no lock:
// it is created, changed and destroyed on the main thread, where its events arrive too.
// Listeners may add and remove registrations while they are notified, but must not destroy the
// watcher then.
class ZqFolderWatcher {
public:
    struct Watch {
        ZqString folder;                   // without a trailing '/'
        IZqFolderWatchListener* listener;  // not owned
        uint32_t context;                  // the registrant's value, handed back with events
    };

    ZqFolderWatcher();
    ~ZqFolderWatcher();
    ZqFolderWatcher(const ZqFolderWatcher&) = delete;
    ZqFolderWatcher& operator=(const ZqFolderWatcher&) = delete;

    // 0, 2 when the folder is registered already (left as it was), or a negative result of
    // restarting the stream (the folder is then not registered and the watcher is stopped).
    int32_t addFolder(const ZqString& folder, IZqFolderWatchListener* listener, uint32_t context);
    // -103 when no registration matches.
    int32_t removeFolder(const ZqString& folder);
    // Removes the first registration with the context; -103 when there is none.
    int32_t removeByContext(uint32_t context);
    // 0 when started, 2 when running already, -102 when no event stream could be started.
    int32_t start();
    // Delivers the changes seen so far, then stops; always 0.
    int32_t stop();
    bool isRunning() const;
    // Index of the registration, or -1. Folders compare byte for byte after trimming one '/'.
    int32_t findFolder(const ZqString& folder) const;
    int32_t findContext(uint32_t context) const;

private:
    struct Private;
    std::unique_ptr<Private> private_;
};

// Implemented by whoever registers a folder with a ZqFolderWatcher.
class IZqFolderWatchListener {
public:
    virtual ~IZqFolderWatchListener() = default;
    // Something changed inside the registered folder; called once per changed folder of a batch.
    virtual void onFolderChanged(const ZqFolderWatcher::Watch& watch, uint32_t context) = 0;
};
