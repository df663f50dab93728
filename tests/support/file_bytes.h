// Reading a file that a program of the build may be writing or replacing,
// and writing one for it to read.
#pragma once

#include <windows.h>

#include <string>

// The whole file, read while others may write to it or put another file in
// its place; empty when it cannot be opened.
std::string ReadWholeFile(const std::wstring& path);
// The file's size in bytes; 0 when there is none.
ULONGLONG FileSize(const std::wstring& path);
// Writes `bytes` as the whole file, replacing any file of that name.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
