#include "list_icons.h"

#include "inbox_ids.h"
#include "window_scale.h"

namespace {

// The size of a small icon at 96 dpi; the image list scales it.
const int SMALL_ICON_SIZE = 16;

bool AddIcon(HIMAGELIST images, HINSTANCE instance, int id, int size)
{
    HICON icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
    if (!icon)
        return false;
    const bool added = ImageList_AddIcon(images, icon) >= 0;
    DestroyIcon(icon);
    return added;
}

} // namespace

HIMAGELIST MakeListIcons(HINSTANCE instance, UINT dpi)
{
    const int size = Scaled(SMALL_ICON_SIZE, dpi);
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 2, 0);
    if (!images)
        return NULL;
    if (!AddIcon(images, instance, IDI_INBOX, size) || !AddIcon(images, instance, IDI_REPLY, size)) {
        ImageList_Destroy(images);
        return NULL;
    }
    return images;
}
