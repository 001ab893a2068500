// Notices that the event loop did not run for a while: the process was stopped (SIGSTOP), the
// machine suspended or swapping, a virtual machine paused. Input that came meanwhile waits unread in
// the kernel, so nothing may be judged by how long it has been silent until the loop has read it.
#pragma once

#include <cstdint>

namespace dcrelay {

class LoopWatch {
public:
    // A gap between two passes longer than this is a stall (milliseconds). The loop passes at
    // least every 100 ms while the service runs.
    static constexpr int64_t kStallMs = 1000;

    // Called on each pass of the loop; true when the previous pass was more than kStallMs ago.
    // The clock counts suspended time too.
    bool pass();

private:
    int64_t lastMs_ = -1;
};

} // namespace dcrelay
