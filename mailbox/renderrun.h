#pragma once
// A message rendered on a thread of its own while the window's events go
// on. One rendering at a time: a new one waits for the one before to end,
// as both may write the same sender's pages. A rendering whose result is no
// longer wanted (another row chosen, the window closing) is dropped: it
// ends on its thread and its result is thrown away.
#include <memory>

#include "mailbox/msgrender.h"

class QThread;

namespace mailbox {

class TRenderRun {
public:
    TRenderRun() = default;
    ~TRenderRun();  // waits for a rendering still going
    TRenderRun(const TRenderRun&) = delete;
    TRenderRun& operator=(const TRenderRun&) = delete;

    // Renders In, handling the window's events until it ends. True with
    // Result; false when the rendering was dropped meanwhile.
    bool Render(TRenderInput in, TRenderResult& result, const TRenderLimits& limits = {});
    // Called while Render waits: Render returns false without a result.
    void Drop();
    // Render is waiting for a rendering.
    bool Waiting() const { return waiting_; }

private:
    struct TState;
    void join();
    QThread* thread_ = nullptr;
    std::shared_ptr<TState> state_;
    bool waiting_ = false;
    bool dropped_ = false;
};

}  // namespace mailbox
