#pragma once
// The client side of the access service: before a device is opened, the pass-through transport
// tells the service which device path it is about to open. The service listens on a Unix stream
// socket named PellamAccess under $XDG_RUNTIME_DIR (or /run/orvane when that is not set); one
// request of 1024 bytes (the path text, a terminating zero, zeros), one reply of up to 1024.
//
// Nothing depends on the answer. With no service running the connect fails at once; a service
// that stalls costs the time-out once. Thread-safe.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/status.h"

inline constexpr size_t kAccessMessageSize = 1024;
inline constexpr const char* kAccessSocketName = "PellamAccess";
inline constexpr std::chrono::milliseconds kAccessServiceTimeout{500};
// How long a service that let a call run into the time-out is left alone.
inline constexpr std::chrono::seconds kAccessServiceSilence{60};

// The folder that holds the socket: $XDG_RUNTIME_DIR when it is an absolute path, else
// "/run/orvane".
std::string AccessServiceFolder();
std::string AccessServiceSocketPath();

// Sends devicePath and reads the reply (text up to its first zero) into *reply when given. A
// service that does not answer within the time-out gives StatusCode::kRetry.
Status CallAccessService(const std::string& devicePath, std::string* reply = nullptr,
                         std::chrono::milliseconds timeout = kAccessServiceTimeout,
                         const std::string& socketPath = AccessServiceSocketPath());

// What the transport calls before each open: CallAccessService, except that a service which let
// a call run into the time-out is not asked again for kAccessServiceSilence, so that one that
// never answers costs one time-out per process and not one per device open.
Status NotifyAccessService(const std::string& devicePath,
                           const std::string& socketPath = AccessServiceSocketPath());
