/*
 * Builds the list's image list at a given dpi. Each icon resource is loaded at the scaled
 * small-icon size and added in the order of the LIST_ICON_ places. An icon that fails to load or
 * add destroys the whole list and gives NULL, so a returned list always holds all six.
 */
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
    // The image list keeps its own copy, so the loaded icon is destroyed at once.
    DestroyIcon(icon);
    return added;
}

} // namespace

HIMAGELIST MakeListIcons(HINSTANCE instance, UINT dpi)
{
    const int size = Scaled(SMALL_ICON_SIZE, dpi);
    // In the order of their places.
    const int icons[] = {IDI_INBOX, IDI_REPLY, IDI_VERIFIED, IDI_NEW_SENDER, IDI_KEY_CHANGED, IDI_UNSIGNED};
    const int count = sizeof icons / sizeof icons[0];
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, count, 0);
    if (!images)
        return NULL;
    for (int icon : icons) {
        if (!AddIcon(images, instance, icon, size)) {
            ImageList_Destroy(images);
            return NULL;
        }
    }
    return images;
}
