#pragma once
// A cue sheet as ripping programs write it, turned into what `orvane audio` hands the control:
// one whole CD-format WAV file per track, the silence before it, its CD-TEXT and ISRC, and
// the disc's CD-TEXT and catalogue number. Parsed with libcue; FILE names are relative to the
// cue sheet's folder.
//
// The engine plays each track's file whole behind a pre-gap of silence, so a FILE that holds
// several tracks (one image of the whole disc) or is not a 44.1 kHz 16-bit stereo WAV is cut
// into pieces with libsndfile, one temporary WAV per track. Audio between a track's INDEX 00
// and INDEX 01 stays at the end of the previous track, so the sound is recorded as it is, only
// without the index mark; digital silence there becomes the track's pre-gap.
//
// What the engine cannot record is refused with a reason: data tracks, INDEX 02 and later,
// POSTGAP, FLAGS, audio before track 1's INDEX 01, files that are not 44.1 kHz stereo.

#include <array>
#include <string>
#include <vector>

// CD-TEXT items in the order of the control's eCDTextField: title, performer, songwriter,
// composer, arranger, message (UTF-8).
using CCueTexts = std::array<std::string, 6>;

struct CCueTrackPlan {
  unsigned number = 0;
  std::string file;        // the whole file the track plays
  unsigned preGapBlocks = 150;
  CCueTexts texts;
  std::string isrc;
};

struct CCuePlan {
  std::vector<CCueTrackPlan> tracks;
  CCueTexts discTexts;
  std::string catalog;               // 13 digits, "" for none
  std::vector<std::string> notices;  // what the user should know (index marks not recorded)
};

// Reads path; pieces go to tempDir (an existing folder the caller removes afterwards). False
// with a one-line reason on *error.
bool LoadCueSheet(const std::string& path, const std::string& tempDir, CCuePlan* plan,
                  std::string* error);
