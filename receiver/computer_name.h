// This computer's name as colleagues type it to send texts here, and the
// user's that the inbox declares in its signed answers.
#pragma once

#include <windows.h>

#include <string>

// The computer's NetBIOS name (at most 15 characters, such as "ZEUS"): the
// name a sender types as the recipient. An error code when the system cannot
// tell it, with `name` left empty.
DWORD ThisComputerName(std::wstring* name);

// The name of the user this program runs as; an error code with `name` left
// empty when the system cannot tell it.
DWORD ThisUserName(std::wstring* name);
