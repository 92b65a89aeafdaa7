#include "multiband/editor/PopupInput.h"

namespace zavui {

PopupInput::PopupInput(tvkit::EditSession& session, tvkit::EditPort& port, PopupState& state)
    : session(session), port(port), state(state)
{
}

void PopupInput::OpenBrowser() {}
void PopupInput::OpenSaveDialog() {}
void PopupInput::OpenInstanceEntry() {}
void PopupInput::OpenSourceMenu(int) {}
bool PopupInput::Press(float, float, int) { return false; }
bool PopupInput::Motion(float, float) { return false; }
bool PopupInput::Scroll(double) { return false; }
bool PopupInput::KeyPress(std::uint32_t, std::uint32_t) { return false; }
bool PopupInput::KeyRelease() { return false; }
bool PopupInput::Text(const char*) { return false; }
bool PopupInput::AnyOpen() const { return false; }
bool PopupInput::SourceMenuOpen() const { return false; }
bool PopupInput::Escape() { return false; }
void PopupInput::CloseAll() {}
void PopupInput::SetDrawnSources(const std::vector<std::pair<std::string, std::string>>& drawn) { drawnSources = drawn; }

} // namespace zavui
