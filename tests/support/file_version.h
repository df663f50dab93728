// What a program's or DLL's version resource says, read as Explorer reads it.
#pragma once

#include <windows.h>

#include <string>

// The fixed file version, e.g. "1.0.0.0"; empty when the file has no version resource.
std::wstring FixedFileVersion(const std::wstring& path);
// The fixed product version, the same way.
std::wstring FixedProductVersion(const std::wstring& path);
// A value of its string table for US English, Unicode (040904B0), such as
// "FileVersion" or "OriginalFilename"; empty when there is none.
std::wstring VersionString(const std::wstring& path, const wchar_t* name);
