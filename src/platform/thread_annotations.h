#pragma once
// Clang's thread-safety attributes, so that "this member needs that lock" is checked by the
// compiler (-Wthread-safety) instead of being a comment. Other compilers see nothing.

#if defined(__clang__)
#define ORVANE_TS_ATTR(x) __attribute__((x))
#else
#define ORVANE_TS_ATTR(x)
#endif

#define CAPABILITY(x) ORVANE_TS_ATTR(capability(x))
#define SCOPED_CAPABILITY ORVANE_TS_ATTR(scoped_lockable)
#define GUARDED_BY(x) ORVANE_TS_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) ORVANE_TS_ATTR(pt_guarded_by(x))
#define REQUIRES(...) ORVANE_TS_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ORVANE_TS_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVANE_TS_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ORVANE_TS_ATTR(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ORVANE_TS_ATTR(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ORVANE_TS_ATTR(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ORVANE_TS_ATTR(no_thread_safety_analysis)
