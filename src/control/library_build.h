#pragma once
// The build text of the drive layer. GetLibraryBuild answers the drive manager's build text;
// until the drive manager is a member of the control the same text stands here, and this
// header goes when the entry asks the drive manager.

inline constexpr const char* kDriveManagerBuildText = "2.002";
