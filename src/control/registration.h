#pragma once
// Registration of the Orvane2 class: the record file that stands in for the registry keys of an
// in-process, apartment-threaded, insertable control. One file per class under the user's data
// folder ($XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute).
//
// Threading: no shared state; the file is replaced atomically (write to a temporary, rename).

#include <string>

#include "platform/automation.h"

// MiscStatus for aspect 1: invisible at run time, activate when visible, inside-out, cannot
// link inside, set client site first, recompose on resize.
inline constexpr uint32_t kOrvane2MiscStatus = 132497;
inline constexpr const char* kOrvane2ProgId = "Orvax2.Orvane2.1";
inline constexpr const char* kOrvane2VersionIndependentProgId = "Orvax2.Orvane2";
inline constexpr const char* kOrvane2Description = "Orvane2 Class";

// The folder that holds the records; "" when neither $XDG_DATA_HOME nor $HOME gives one.
std::string RegistrationFolder();
// The record file of the Orvane2 class in that folder.
std::string Orvane2RecordPath();
// The text of the record for a server module at modulePath.
std::string Orvane2RecordText(const std::string& modulePath);

// Writes the record (S_OK) or answers SELFREG_E_CLASS when it cannot be written.
HRESULT RegisterOrvane2(const std::string& modulePath);
// Removes the record; S_OK also when there was none.
HRESULT UnregisterOrvane2();
