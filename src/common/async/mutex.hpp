// Mutexes that clang's thread-safety analysis understands, and the annotations that say what
// each one guards: a member declared GUARDED_BY(mutex_) may only be touched while mutex_ is held,
// and a function declared REQUIRES(mutex_) only called so. `./dev lint` checks them
// (-Wthread-safety); other compilers see plain std::mutex. Mutex and RecursiveMutex are used from
// any thread, as their std counterparts; a lock belongs to the thread that took it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ORX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ORX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ORX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ORX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ORX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ORX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ORX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ORX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ORX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace orx {

// std::mutex, known to the analysis as a capability.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // For std::condition_variable, through MutexLock::native().
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

// std::recursive_mutex, known to the analysis as a capability (taken again by the thread that
// holds it, it is held once more).
class CAPABILITY("mutex") RecursiveMutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

// Holds a Mutex for its scope (std::unique_lock underneath). unlock and lock let a scope give the
// mutex up for a while; a condition variable waits on native(), and a predicate that reads
// guarded members says so with REQUIRES.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

// Holds a RecursiveMutex for its scope.
class SCOPED_CAPABILITY RecursiveMutexLock {
  public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
        mutex_.lock();
    }
    ~RecursiveMutexLock() RELEASE() { mutex_.unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  private:
    RecursiveMutex& mutex_;
};

}  // namespace orx
