#pragma once
#include <utility>

// Work handed from one thread to another through Qt (a queued call, a posted event, a
// QSemaphore, a thread's end) is ordered by Qt's own locking, which ThreadSanitizer cannot see:
// Qt is not built for it. What the handing thread wrote before would then be reported as racing
// with what the receiving thread reads after. These calls tell it of each hand-over, at the place
// the project makes it. In any other build they are nothing.
#if defined(__SANITIZE_THREAD__)
#define KIVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KIVO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace kivo {

// On the handing thread, after the last write the receiver will read; `token` names the
// hand-over (any address both sides know).
inline void handedOver([[maybe_unused]] const void* token) {
#ifdef KIVO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

// On the receiving thread, before the first read of what was handed over.
inline void takenOver([[maybe_unused]] const void* token) {
#ifdef KIVO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// A signal's argument as a queued connection delivers it: Qt's own copy, allocated and made on
// the sending thread and ordered by Qt's event queue, which ThreadSanitizer cannot see. The copy
// returned is the receiver's own.
template <typename T>
T deliveredArgument(const T& argument) {
#ifdef KIVO_THREAD_SANITIZER
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    T own = argument;
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    return own;
#else
    return argument;
#endif
}

#ifdef KIVO_THREAD_SANITIZER
// A function handed to another thread: made (and moved) on the handing thread, called and
// destroyed on the receiving one, or destroyed uncalled wherever Qt drops it.
template <typename F>
class HandedOver {
  public:
    explicit HandedOver(F f) : f_(std::move(f)) { handedOver(this); }
    HandedOver(HandedOver&& other) noexcept : f_((takenOver(&other), std::move(other.f_))) {
        handedOver(this);
    }
    HandedOver(const HandedOver& other) : f_((takenOver(&other), other.f_)) { handedOver(this); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { takenOver(this); }

    // What the call wrote is handed on to whichever thread destroys it (Qt lets go of a
    // blocking call's function on the calling thread).
    template <typename... Args>
    decltype(auto) operator()(Args&&... args) {
        takenOver(this);
        const struct Called {
            const void* token;
            ~Called() { handedOver(token); }
        } called{this};
        return f_(std::forward<Args>(args)...);
    }

  private:
    F f_;
};

template <typename F>
HandedOver<F> handOver(F f) {
    return HandedOver<F>(std::move(f));
}
#else
// `f` as it is: only a ThreadSanitizer build needs to be told.
template <typename F>
F handOver(F f) {
    return f;
}
#endif

}  // namespace kivo
