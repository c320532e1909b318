#pragma once

// Sets the process-wide time scale for the lifetime of the object and puts back the scale that
// was in force before, so that a test's fixed waits pass quickly without leaking the scale into
// the next test. Given the time scale alone, the object makes waits for a peer's reply follow it
// (a test of a silent device fails fast); given a reply scale as well, those waits keep that
// factor (1.0: their whole length) while the fixed waits shrink, so that a test whose simulated
// device must answer passes on a loaded machine too. Both are put back at the end.
namespace zqtest {

class ScopedTimeScale {
public:
    explicit ScopedTimeScale(double scale);
    ScopedTimeScale(double scale, double replyScale);
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

private:
    double previous_;
    double previousReplies_;
};

}  // namespace zqtest
