// Answers to the host's questions about how to present the command.
#include "buffer_limits.h"
#include "host_api.h"
#include "module_state.h"
#include "../res/resource.h"

namespace {

const COLORREF MASK_COLOR = RGB(255, 0, 255);

// Copies string `id` into the host's buffer and replies the size it needs,
// terminator included. A null destination only asks for that size.
template <class Char>
LRESULT CopyResourceString(Char* destination, WPARAM capacity, UINT id)
{
    HINSTANCE module = GetResourceModule();
    // Without a module the reply is 0, even to a query that only asks for the size.
    if (!module)
        return 0;

    Char loaded[MAX_SHORT_STRING];
    const int n = LoadResourceText(module, id, loaded, MAX_SHORT_STRING);

    if (destination && capacity > 0) {
        WPARAM count = static_cast<WPARAM>(n) < capacity - 1 ? static_cast<WPARAM>(n) : capacity - 1;
        for (WPARAM i = 0; i < count; ++i)
            destination[i] = loaded[i];
        destination[count] = 0;
    }
    // The full length plus one comes back even when the copy was cut. A 10-character string into
    // capacity 5 copies 4 characters, writes the terminator at index 4 and returns 11.
    return n + 1;
}

UINT SelectBitmapId(WPARAM flags)
{
    bool large = (flags & BMF_LARGE) != 0;
    // Unmasked requests ignore the variant bits; when both variant bits are set, grey wins.
    if (!(flags & BMF_MASKED))
        return large ? IDB_BUTTON_LARGE : IDB_BUTTON;
    if (flags & BMF_VARIANT_GREY)
        return large ? IDB_LARGE_GREY : IDB_SMALL_GREY;
    if (flags & BMF_VARIANT_B)
        return large ? IDB_LARGE_B : IDB_SMALL_B;
    return large ? IDB_LARGE_A : IDB_SMALL_A;
}

// Any value not listed replies 0.
LRESULT SelectNumber(WPARAM which)
{
    switch (which) {
    case 1: return 1;
    case 2: return 12900;
    case 3: return 12000;
    case 4: return 1;
    case 6: return 1;
    default: return 0;
    }
}

LRESULT AskYesNo(HWND owner)
{
    PinModule();
    HINSTANCE module = GetResourceModule();
    WCHAR text[MAX_SHORT_STRING];
    WCHAR caption[MAX_SHORT_STRING];
    LoadResourceText(module, IDS_PROMPT, text, MAX_SHORT_STRING);
    LoadResourceText(module, IDS_DISPLAY_NAME, caption, MAX_SHORT_STRING);
    // Any button but Yes gives 0.
    return MessageBoxW(owner, text, caption, MB_YESNO | MB_ICONWARNING) == IDYES ? 1 : 0;
}

} // namespace

LRESULT WINAPI PlugInProc(HWND hwnd, UINT code, WPARAM wParam, LPARAM lParam)
{
    switch (code) {
    case PQ_NAME_A:
        // wParam is the buffer's capacity in characters and lParam the buffer. The A and W codes
        // differ only in the character type.
        return CopyResourceString(reinterpret_cast<char*>(lParam), wParam, IDS_DISPLAY_NAME);
    case PQ_NAME_W:
    case PQ_NAME_W2:
    case PQ_NAME_W3:
        return CopyResourceString(reinterpret_cast<WCHAR*>(lParam), wParam, IDS_DISPLAY_NAME);
    case PQ_INFO_A:
        return CopyResourceString(reinterpret_cast<char*>(lParam), wParam, IDS_INFO);
    case PQ_INFO_W:
        return CopyResourceString(reinterpret_cast<WCHAR*>(lParam), wParam, IDS_INFO);
    case PQ_BITMAP_ID:
        return SelectBitmapId(wParam);
    case PQ_MASK_COLOR:
        // Either the masked flag or the mask-query flag gets the colour; otherwise the reply is 0.
        return (wParam & (BMF_MASKED | BMF_MASK_QUERY)) ? MASK_COLOR : 0;
    case PQ_NUMBER:
        return SelectNumber(wParam);
    }

    // The remaining questions concern one frame.
    if (!FindFrame(hwnd))
        return 0;
    // FindFrame maps hwnd to its root owner, so a view or dialog of a registered frame also gets
    // these answers.
    switch (code) {
    case PQ_HAS_PROMPT:
        return 1;
    case PQ_PROMPT:
        return AskYesNo(hwnd);
    default:
        return 0;
    }
}

// Exported both as GetMenuTextID and as GetStatusMessageID: the command uses
// the host's own texts.
UINT WINAPI GetMenuTextID()
{
    return 0;
}

UINT WINAPI GetBitmapID()
{
    return IDB_BUTTON;
}
