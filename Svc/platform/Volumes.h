// Drive and volume queries (kernel32), reached through a patchable table.
#pragma once

#include "Shared/WinApi.h"

struct VolumeCalls {
    decltype(&::SetErrorMode) SetErrorMode;
    decltype(&::GetLogicalDrives) GetLogicalDrives;
    decltype(&::GetDriveTypeW) GetDriveTypeW;
    decltype(&::GetVolumeInformationW) GetVolumeInformationW;
    decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceExW;
};

extern VolumeCalls volumeCalls;
