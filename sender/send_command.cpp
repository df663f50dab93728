// The module's one command: send the selected text to the chosen computers.
#include "../plugin/frame.h"

void CMyFrame::OnCommand(HWND)
{
}
