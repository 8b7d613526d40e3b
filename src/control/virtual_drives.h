#pragma once
// The command-line host's one door into virtual-drive management. Every other host entry goes
// through the control object; the virtual drive commands (registry, insert and export, attach
// to the kernel, the default drive, the drive locks the host takes around an operation) work on
// the emulator's state folders and the device namespace, which lie below the control. This
// header names exactly what of them a host may use, so the layer check holds it to that list.

#include "platform/devices/command_trace.h"
#include "platform/devices/device_namespace.h"
#include "platform/devices/drive_lock.h"
#include "sim/attach/kernel_attach.h"
#include "sim/drive_profile.h"
#include "sim/emulated_recorder.h"
#include "sim/virtual_drives.h"
