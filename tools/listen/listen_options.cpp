/*
 * Turns the receiver's arguments into ListenOptions. ParseListenOptions walks them once, in any
 * order, setting flags and letting ParseNumberOption consume the value after --count or --timeout.
 * The first unusable argument stops it, with a message from the string table in error; a repeated
 * number option keeps the last value. Help and version are only recorded for the caller to act on.
 */
#include "listen_options.h"

#include <string.h>

#include "direct_datagram.h"
#include "scrivlet_version.h"
#include "listen_strings.h"
#include "ui_text.h"

namespace {

std::wstring Widen(const char* text)
{
    std::wstring wide;
    // Each byte becomes the code unit of the same value, so ASCII passes unchanged; bytes above
    // 0x7F are not decoded from any code page.
    for (; *text; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// A whole number from 1 to 4294967295, digits only.
bool ParsePositive(const char* text, DWORD* value)
{
    unsigned long long number = 0;
    if (*text == 0)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(*text - '0');
        // Checking after every digit keeps the value below ten times MAXDWORD, so it cannot
        // overflow; "4294967296" fails on its last digit.
        if (number > MAXDWORD)
            return false;
    }
    // "0" and "000" are refused, so the zero that means no limit or never cannot be given.
    if (number == 0)
        return false;
    *value = static_cast<DWORD>(number);
    return true;
}

bool ParseNumberOption(int argc, char* argv[], int* index, DWORD* value, std::wstring* error)
{
    // The name is read before the index moves, so a trailing "--count" reports which option lacks
    // its number.
    const std::wstring name = Widen(argv[*index]);
    if (*index + 1 >= argc) {
        *error = UiText(IDS_LISTEN_NEEDS_NUMBER, name);
        return false;
    }
    // Moving the caller's index makes its loop skip the value just consumed.
    ++*index;
    if (!ParsePositive(argv[*index], value)) {
        *error = UiText(IDS_LISTEN_NEEDS_WHOLE_NUMBER, name, Widen(argv[*index]));
        return false;
    }
    return true;
}

bool IsHelp(const char* argument)
{
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 || strcmp(argument, "/?") == 0;
}

} // namespace

bool ParseListenOptions(int argc, char* argv[], ListenOptions* options, std::wstring* error)
{
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (IsHelp(argument)) {
            options->help = true;
        } else if (strcmp(argument, "--version") == 0) {
            options->version = true;
        } else if (strcmp(argument, "--hex") == 0) {
            options->hex = true;
        } else if (strcmp(argument, "--count") == 0) {
            if (!ParseNumberOption(argc, argv, &index, &options->count, error))
                return false;
        } else if (strcmp(argument, "--timeout") == 0) {
            if (!ParseNumberOption(argc, argv, &index, &options->timeoutSeconds, error))
                return false;
        } else {
            *error = UiText(IDS_LISTEN_UNKNOWN_OPTION, Widen(argument));
            return false;
        }
    }
    return true;
}

std::wstring ListenUsage()
{
    // The usage text gets the direct port number filled in.
    return UiText(IDS_LISTEN_USAGE, std::to_wstring(static_cast<unsigned long>(DIRECT_PORT)));
}

std::wstring ListenVersion()
{
    return L"scrivlet-listen " SCRIVLET_VERSION_WTEXT L"\r\n";
}
