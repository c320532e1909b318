#pragma once

// Where trace text goes: any holder of a sink may append text to it.
class IDozoreLogSink {
public:
    virtual ~IDozoreLogSink() = default;
    // Appends a NUL-terminated text exactly as given.
    virtual void write(const char* text) = 0;
};
