/*
 * Collects the two disc-at-once flags and maps them to one write method for the control.
 */
#pragma once
// --dao and --raw of the recording commands: the control's WriteMethod.

#include <CLI/CLI.hpp>

#include "control/iorvane2.h"

struct CWriteMethodArgs {
  bool dao = false;
  bool raw = false;
  // raw is tested first, so both flags together give wmRaw.
  eWriteMethod Method() const { return raw ? wmRaw : dao ? wmSessionAtOnce : wmTrackAtOnce; }
  bool DiscAtOnce() const { return dao || raw; }
};

// The flags are bound by reference, so args must outlive the parsing of cmd.
inline void AddWriteMethodOptions(CLI::App* cmd, CWriteMethodArgs& args) {
  cmd->add_flag("--dao", args.dao,
                "Disc at once: one closed session in a single pass (session-at-once, raw when the "
                "drive refuses it)");
  cmd->add_flag("--raw", args.raw,
                "Disc at once, raw: the host makes the sub-channel (audio only)");
}
