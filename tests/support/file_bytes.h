// Reading a file that a program of the build may be writing or replacing.
#pragma once

#include <windows.h>

#include <string>

// The whole file, read while others may write to it or put another file in
// its place; empty when it cannot be opened.
std::string ReadWholeFile(const std::wstring& path);
