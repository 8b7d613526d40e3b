#pragma once
// The kernel's TCMU ring layout (linux/target_core_user.h), made to compile as C++. Its
// linux/uio.h would define struct iovec a second time after glibc's (the same layout), so glibc's
// is used and the kernel's skipped. One of its inline helpers converts an integer to an enum,
// which C++ allows only with -fpermissive: a file that includes this header is built with it
// (src/sim/CMakeLists.txt), and the header, a system header, then compiles without a word.

#include <sys/uio.h>

#ifndef __LINUX_UIO_H
#define __LINUX_UIO_H
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <linux/target_core_user.h>
#pragma GCC diagnostic pop
