#pragma once
// Guards that put things back when a scope is left, however it is left.
#include <functional>
#include <utility>

namespace rtl {

// Runs an action when a scope is left.
class TScopeExit {
public:
    explicit TScopeExit(std::function<void()> f) : f_(std::move(f)) {}
    ~TScopeExit() {
        if (f_) f_();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    std::function<void()> f_;
};

// Sets a flag for the length of a scope (one run), then puts back what it
// was, so that a run inside another leaves the outer one's flag set.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = was_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

// Counts a scope into a depth for its length: the depth is above zero while
// any such scope runs, however many are nested.
class TDepthScope {
public:
    explicit TDepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~TDepthScope() { --depth_; }
    TDepthScope(const TDepthScope&) = delete;
    TDepthScope& operator=(const TDepthScope&) = delete;

private:
    int& depth_;
};

}  // namespace rtl
