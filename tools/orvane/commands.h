#pragma once
// The subcommand groups of `orvane`. Each group lives in its own cmd_<group>.cpp and adds its
// subcommands to the application; main calls one registration function per group.

#include <CLI/CLI.hpp>

#include "host.h"

// orvane settings: show, change, save and load the control's persisted properties.
void RegisterSettingsCommands(CLI::App& app, CHost& host);
// Loads a property set saved by `orvane settings --save` into the control; false with *why.
bool LoadSettingsFile(IOrvane2& control, const std::string& file, std::string* why);
// Adds --settings FILE to a command that takes image or recording options.
void AddSettingsOption(CLI::App* cmd, CHost& host);

// orvane drives, media, eject, load, lock, unlock: the drives and the medium in one.
void RegisterDrivesCommands(CLI::App& app, CHost& host);
// orvane mkiso: an image file of files and folders (CreateISOImageFile).
void RegisterImageCommands(CLI::App& app, CHost& host);
// orvane ls: the files of the disc's last session (ImportISOTrack, EnumerateISOItems).
void RegisterLsCommands(CLI::App& app, CHost& host);
// orvane burn, burn-image, erase, close: the recording operations, with progress and Ctrl-C.
void RegisterBurnCommands(CLI::App& app, CHost& host);
// orvane virtual new|list|insert|export|remove: the emulated drives and their discs.
void RegisterVirtualCommands(CLI::App& app, CHost& host);
// orvane audio: WAV files as an audio CD (WriteDisc with WriteType 0).
void RegisterAudioCommands(CLI::App& app, CHost& host);
// orvane toc: the disc's tracks, pre-gaps, ISRCs, catalogue number and CD-TEXT (ReadDiscTOC).
void RegisterTocCommands(CLI::App& app, CHost& host);
// orvane check: a disc or an image against its checksum manifest (CheckChecksums).
void RegisterCheckCommands(CLI::App& app, CHost& host);
