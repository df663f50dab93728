// The system's words for an error code, for the command's message boxes.
#pragma once

#include <windows.h>

// The system's text for `code`, cut to `capacity` units; where the system has
// none (some network codes), "Error N".
void SystemErrorText(DWORD code, WCHAR* text, size_t capacity);

// The same without the line break the system's texts end with, to stand
// within a line.
void SystemErrorLine(DWORD code, WCHAR* text, size_t capacity);

// `value` in decimal digits.
void FormatDecimal(DWORD value, WCHAR* text, size_t capacity);
