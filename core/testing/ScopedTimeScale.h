#pragma once

// Sets the process-wide time scale for the lifetime of the object and puts back the scale that
// was in force before, so that a test's fixed waits pass quickly without leaking the scale into
// the next test.
namespace zqtest {

class ScopedTimeScale {
public:
    explicit ScopedTimeScale(double scale);
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

private:
    double previous_;
};

}  // namespace zqtest
