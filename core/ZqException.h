#pragma once

// The integer exception that the core containers and strings throw (thrown by value).
enum eZqException : int {
    kZqExceptionNoStorage = 1,    // an allocation failed, or the container has no storage
    kZqExceptionOutOfRange = 2,   // index out of range
    kZqExceptionEndIterator = 3,  // iterator at the end (no node)
};
