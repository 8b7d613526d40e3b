#pragma once
// A cue sheet as ripping programs write it, turned into what `orvane audio` hands the control:
// one whole CD-format WAV file per track, the silence before it, its CD-TEXT and ISRC, and
// the disc's CD-TEXT and catalogue number. Parsed with libcue; FILE names are relative to the
// cue sheet's folder.
//
// The engine plays each track's file whole behind a pre-gap of silence, so a FILE that holds
// several tracks (one image of the whole disc) is cut with libsndfile into one temporary WAV per
// track; a FILE played whole goes to the control as it is, whatever its format. A BINARY FILE
// (.bin, as `orvane virtual export` and disc rippers write it) is read as raw CD-DA. What lies
// between a track's INDEX 00 and INDEX 01 is its pre-gap (index 0 on a disc-at-once disc):
// digital silence as silence, sound as a piece of its own that the pre-gap plays; PREGAP adds
// silence before it.
//
// What the engine cannot record is refused with a reason: data tracks, INDEX 02 and later,
// POSTGAP, FLAGS, sound before track 1's INDEX 01, and files to be cut that are not 44.1 kHz
// stereo.

#include <array>
#include <string>
#include <vector>

// CD-TEXT items in the order of the control's eCDTextField: title, performer, songwriter,
// composer, arranger, message (UTF-8).
using CCueTexts = std::array<std::string, 6>;

struct CCueTrackPlan {
  unsigned number = 0;
  std::string file;  // the whole file the track plays
  unsigned preGapBlocks = 150;
  std::string preGapFile;  // the pre-gap's sound (preGapBlocks long), "" for silence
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
