#pragma once
// The multiband editor's popups on the input side: the preset browser, the save dialog, the delete
// confirmation, the instance-name entry and the zoomed band's sidechain source menu. The editor's
// input dispatcher hands them every event first; a popup that is open takes the event (popups are
// modal for every button) and the dispatcher goes on only when the call returns false. Edits,
// preset actions and the source choice go through the editor kit's session. Editor thread.
#include "editorkit/EditSession.h"
#include "editorkit/TextFields.h"
#include "multiband/editor/PopupState.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zavui {

class PopupInput {
public:
    // Popups of an editor whose frame reads state, editing through session and port (all outlive it). Editor thread.
    PopupInput(tvkit::EditSession& session, tvkit::EditPort& port, PopupState& state);

    // ---- opening (the dispatcher decides which press opens what) ----
    // Opens the preset browser: rescans the user presets and rebuilds its rows. Editor thread.
    void OpenBrowser();
    // Opens the save dialog with the proposed name. Editor thread.
    void OpenSaveDialog();
    // Opens the instance-name entry with the instance's current name and takes the keyboard focus. Editor thread.
    void OpenInstanceEntry();
    // Opens band's sidechain source menu at the table's place. Editor thread.
    void OpenSourceMenu(int band);

    // ---- events: true when a popup took the event ----
    // Press of button (0 primary, 1 secondary, others) at canvas (x, y). Editor thread.
    bool Press(float x, float y, int button);
    // Pointer motion: popup hover. Editor thread.
    bool Motion(float x, float y);
    // Wheel of dy steps (up positive). Editor thread.
    bool Scroll(double dy);
    // Key press (key as the window layer reports it; mods: Modifier bits). Editor thread.
    bool KeyPress(std::uint32_t key, std::uint32_t mods);
    // Key release: true while a text entry or the delete confirmation holds the keyboard. Editor thread.
    bool KeyRelease();
    // One typed character's UTF-8 from the window layer's text events. Editor thread.
    bool Text(const char* utf8);

    // ---- state ----
    // True while the browser, the save dialog, the delete confirmation or the instance entry is open. Editor thread.
    bool AnyOpen() const;
    // True while the source menu is open. Editor thread.
    bool SourceMenuOpen() const;
    // Escape's first target among the popups: closes it and returns true, false when none is open. Editor thread.
    bool Escape();
    // Closes every popup without acting (a view change, the editor closing). Editor thread.
    void CloseAll();
    // The instances the last frame drew in the source menu (a press is resolved against them). Editor thread.
    void SetDrawnSources(const std::vector<std::pair<std::string, std::string>>& drawn);

private:
    void openDelete(int presetIndex, const std::string& name);
    void save();
    void remove();
    void applyInstanceName();
    void closeModal();
    void closeSourceMenu();
    bool pressSourceMenu(float x, float y, int button);
    void pressBrowser(int id, int row, bool onDeleteMark);
    void hover(float x, float y);
    void sync();

    tvkit::EditSession& session;
    tvkit::EditPort& port;
    PopupState& state;
    std::vector<std::pair<std::string, std::string>> drawnSources;
    // The text pieces behind the state's fields (sync copies them there for the frame).
    tvkit::SaveDialog saveDialog{kSaveNameMaxChars, kSaveNameMaxBytes, true};
    tvkit::DeleteConfirm deleteConfirm;
    tvkit::RenameBox rename;
    bool browserOpen = false;
};

} // namespace zavui
