// The window's part in who signed a text: this user's identity (said in the
// status line when it is new, its fingerprint in the About box and copied on
// request), the pins it reads to word the From column and the heading, and
// "Trust the new key".
#include "inbox_window.h"

#include "about_text.h"
#include "clipboard.h"
#include "inbox_ids.h"
#include "inbox_strings.h"
#include "mailslot_server.h"
#include "pins.h"
#include "sender_trust.h"
#include "signed_reception.h"
#include "ui_text.h"
#include "utf8.h"

void InboxWindow::AttachIdentity(const Identity* identity, DWORD error)
{
    wchar_t folder[MAX_TRUST_PATH];
    if (ScrivletUserFolder(folder) == ERROR_SUCCESS) {
        pinsFolder = folder;
        pins.Load(pinsFolder);
    }
    if (!identity) {
        status.SetActionResult(UiText(IDS_NO_IDENTITY, SystemMessage(error)));
        return;
    }
    ownFingerprint = FingerprintOfKey(
        std::string(reinterpret_cast<const char*>(identity->keys.publicKey.bytes), PUBLIC_KEY_SIZE));
    // Those who pinned the old key will see it changed: said once, at the start that made the new one.
    if (identity->origin == IDENTITY_LOST || identity->origin == IDENTITY_DAMAGED)
        status.SetActionResult(UiText(IDS_NEW_IDENTITY));
}

void InboxWindow::ShowAbout()
{
    MessageBoxW(window, InboxAboutText(ownFingerprint).c_str(), INBOX_TITLE, MB_OK | MB_ICONINFORMATION);
}

void InboxWindow::CopyFingerprint()
{
    if (ownFingerprint.empty())
        return;
    const DWORD error = CopyToClipboard(window, ownFingerprint);
    status.SetActionResult(error == ERROR_SUCCESS ? UiText(IDS_COPIED) : UiText(IDS_NOT_COPIED, SystemMessage(error)));
}

// Texts that arrived may have pinned new senders.
void InboxWindow::ReloadPins()
{
    if (!pinsFolder.empty())
        pins.Load(pinsFolder);
}

const InboxRecord* InboxWindow::SelectedKeyChange()
{
    const KeptRecord* kept = selected >= 0 ? shown.At(static_cast<size_t>(selected)) : NULL;
    return kept && !kept->record.outgoing && kept->record.trust == TRUST_KEY_CHANGED ? &kept->record : NULL;
}

// The selected text's key replaces the pin of its names: that sender's
// later texts are verified; those kept already stay as they arrived.
void InboxWindow::TrustSelectedKey()
{
    const InboxRecord* picked = SelectedKeyChange();
    if (!picked || picked->senderKey.size() != PUBLIC_KEY_SIZE)
        return;
    const InboxRecord record = *picked;
    const std::string computer = EncodeUtf8(record.senderComputer);
    const std::string user = EncodeUtf8(record.senderUser);
    PublicKey key;
    CopyMemory(key.bytes, record.senderKey.data(), PUBLIC_KEY_SIZE);
    const DWORD error = pinsFolder.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
        : TrustNewKey(pinsFolder.c_str(), PinnedName{computer.data(), static_cast<DWORD>(computer.size())},
                      PinnedName{user.data(), static_cast<DWORD>(user.size())}, key, FileTimeNow());
    ReloadPins();
    ShowSelected();
    status.SetActionResult(error == ERROR_SUCCESS
                               ? UiText(IDS_NEW_KEY_TRUSTED, OriginText(record))
                               : UiText(IDS_NEW_KEY_NOT_TRUSTED, OriginText(record), SystemMessage(error)));
}

std::wstring InboxWindow::FromText(const InboxRecord& record) const
{
    return FromColumnText(record, pins.LooksLike(record));
}

std::wstring InboxWindow::HeadingOf(const InboxRecord& record) const
{
    return TextHeading(record) + TrustNote(record, pins.PinnedKey(record));
}
