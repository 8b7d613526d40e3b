#include "sim/emulated_recorder.h"
#include "sim/recorder_context.h"

using namespace sim_sense;

// Commands not built yet answer as a drive without them would.
void CEmulatedRecorder::CmdModeSelect(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdStartStop(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdPreventAllow(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadCd(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdWrite10(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdSyncCache(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadToc(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadDiscInfo(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadTrackInfo(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdGetConfiguration(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadDvdStructure(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadFormatCapacities(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdFormatUnit(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdBlank(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdCloseTrackSession(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReserveTrack(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdSendCueSheet(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdSendOpc(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdSetCdSpeed(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdRezero(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdPauseResume(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdPlayAudio12(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
void CEmulatedRecorder::CmdReadSubChannel(CCommandContext& ctx) { ctx.Fail(kInvalidOpcode); }
