/*
 * Keeps the editor-owned panel state and turns it into the per-frame DrawState snapshot.
 * UiStateSignal hashes everything a frame shows from PanelUiState, so an unchanged frame can be
 * detected. UiAnimating reports whether meters or particles still move on their own. SmoothMeters
 * eases meterValues toward the audio side's values, and StepParticles reads the smoothed gain
 * reduction it leaves in meterValues[4]. CopyUiState and AttachAnalyser fill the snapshot with
 * values and with pointers that borrow from ui and the analyser, so the snapshot is only valid
 * while those stay unchanged.
 */
#include "singleband/editor/JoxDrawState.h"

#include "engine/SpectralAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace joxui {

tvui::StateHasher& AddText(tvui::StateHasher& h, const std::string& text)
{
    // The bytes come first and the length after them, so that consecutive fields such as "ab" +
    // "c" and "a" + "bc" give different signals.
    for (char c : text)
        h.add(c);
    return h.add(text.size());
}

std::uint64_t UiStateSignal(const PanelUiState& ui, double timeSec)
{
    tvui::StateHasher h;
    h.add(ui.subtitleAlt).add(ui.tooMuchOn).add(ui.viewFlags).add(ui.balanceAvgMs).add(ui.activeSlot);
    h.add(ui.browserOpen).add(ui.browserScroll).add(ui.browserHover).add(ui.popupItems.size());
    // Row texts count only while the browser is open; when it is closed, only the list's size
    // (added above) affects the signal.
    if (ui.browserOpen)
        for (const PopupItem& item : ui.popupItems)
            AddText(h, item.label).add(item.isCategory).add(item.isFactory);
    // Each field's open flag is added ahead of its text, so opening an empty field still changes
    // the signal.
    AddText(h.add(ui.saveOpen), ui.saveName).add(ui.saveCaret).add(ui.saveHover);
    AddText(h, ui.saveMessage);
    AddText(h.add(ui.entryOpen), ui.entryText).add(ui.entryCaret).add(ui.entryX).add(ui.entryY);
    AddText(h.add(ui.deleteOpen), ui.deletePresetName).add(ui.deleteHover);
    AddText(h, ui.deleteMessage);
    h.add(ui.scDropdownOpen).add(ui.scDropdownHover).add(ui.scDropdownX).add(ui.scDropdownY);
    AddText(h.add(ui.renameOpen), ui.renameText).add(ui.renameCaret);
    if (ui.saveOpen || ui.entryOpen)
        h.add(static_cast<long long>(std::floor(timeSec * 2)));  // the caret blinks once a second
    return h.value();
}

bool UiAnimating(const PanelUiState& ui, const float pending[5])
{
    for (int i = 0; i < 5; ++i) {
        const float settle = i < 4 ? 1e-4f : 0.01f;  // linear peaks / dB of reduction
        // A true result means the next frame differs even without new input, so the caller keeps
        // drawing.
        if (std::fabs(ui.meterValues[i] - pending[i]) > settle)
            return true;
    }
    // Particles count only while the effect is on; StepParticles already zeroes them when it is
    // off.
    if (ui.tooMuchOn)
        for (const Particle& p : ui.particles)
            if (p.life > 0)
                return true;
    return false;
}

void SmoothMeters(PanelUiState& ui, const float pending[5])
{
    for (int i = 0; i < 5; ++i)
        ui.meterValues[i] = 0.7f * ui.meterValues[i] + 0.3f * pending[i];
}

void StepParticles(PanelUiState& ui, float thresholdDb)
{
    // Resetting lastGrDb means that switching the effect back on measures the first rise from 0
    // dB.
    if (!ui.tooMuchOn) {
        for (Particle& p : ui.particles)
            p.life = 0.0f;
        ui.lastGrDb = 0.0f;
        return;
    }
    const float g = ui.meterValues[4];
    const float d = g - ui.lastGrDb;
    ui.lastGrDb = g;
    // Particles spawn only on a rise of more than 0.5 dB of gain reduction since the previous
    // call, never on a fall.
    if (d > 0.5f) {
        // Three particles per dB of rise, truncated and capped at 8: d = 0.6 gives 1, d = 2 gives
        // 6, d = 4 gives 8.
        const int n = std::min(8, static_cast<int>(3.0f * d));
        // Maps a threshold of -60..0 dB to 0..1, so particles start at the display's bottom at -60
        // dB; at -20 dB, c = 0.667 and y = 128 + 310 * 0.333 ≈ 231.
        const float c = std::clamp((thresholdDb + 60.0f) / 60.0f, 0.0f, 1.0f);
        // q picks the colour below: under 4.8 dB of reduction the first colour, under 8.4 dB the
        // second, otherwise the third.
        const float q = g / 12.0f;
        for (int k = 0; k < n; ++k) {
            Particle* slot = nullptr;
            for (Particle& p : ui.particles)
                if (!(p.life > 0.0f)) {
                    slot = &p;
                    break;
                }
            // When all 48 slots are alive, the remaining spawns of this call are dropped.
            if (!slot)
                break;
            Particle& p = *slot;
            p.x = area::kDisplay.x + area::kDisplay.w * (0.1f + 0.8f * ui.unit01(ui.rng));
            p.y = area::kDisplay.y + area::kDisplay.h * (1.0f - c);
            p.vx = 1.5f * ui.unitPm1(ui.rng);
            p.vy = -1.0f - 2.5f * ui.unit01(ui.rng);
            p.life = 1.0f;
            p.size = 1.5f + 2.5f * ui.unit01(ui.rng);
            if (q < 0.4f) {
                p.r = 0, p.g = 255, p.b = 136;
            } else if (q < 0.7f) {
                p.r = 255, p.g = 204, p.b = 0;
            } else {
                p.r = 255, p.g = 85, p.b = 34;
            }
        }
    }
    for (Particle& p : ui.particles) {
        if (!(p.life > 0.0f))
            continue;
        // Each step adds 2% horizontal drag and 0.06 of downward pull, and takes 0.025 of life, so
        // a particle lives 40 steps.
        p.x += p.vx;
        p.y += p.vy;
        p.vx *= 0.98f;
        p.vy += 0.06f;
        p.life -= 0.025f;
        if (!(p.life > 0.0f))
            p.life = 0.0f;
    }
}

void CopyUiState(DrawState& s, const PanelUiState& ui, bool withRows)
{
    s.subtitleAlt = ui.subtitleAlt;
    s.tooMuchOn = ui.tooMuchOn;
    s.activeSlot = ui.activeSlot;
    s.spectroOn = ui.viewFlags[0];
    s.waterfallOn = ui.viewFlags[1];
    s.graphOn = ui.viewFlags[2];
    s.balanceOn = ui.viewFlags[3];
    s.balanceAvgMs = ui.balanceAvgMs;
    s.browserOpen = ui.browserOpen;
    s.browserScroll = ui.browserScroll;
    s.browserHover = ui.browserHover;
    // When rows are not copied, browserRows and browserRowCount keep whatever s already held.
    if (withRows && ui.browserOpen) {
        // This points into popupItems' storage and is invalid if the vector grows or is replaced.
        s.browserRows = ui.popupItems.data();
        s.browserRowCount = static_cast<int>(ui.popupItems.size());
    }
    s.entryOpen = ui.entryOpen;
    s.entryText = ui.entryText.c_str();
    s.entryCaret = ui.entryCaret;
    s.entryX = ui.entryX;
    s.entryY = ui.entryY;
    s.entryParam = ui.entryParam;
    s.saveOpen = ui.saveOpen;
    s.saveText = ui.saveName.c_str();
    s.saveCaret = ui.saveCaret;
    s.saveHover = ui.saveHover;
    s.deleteOpen = ui.deleteOpen;
    s.deleteName = ui.deletePresetName.c_str();
    s.saveMessage = ui.saveMessage.c_str();
    s.deleteMessage = ui.deleteMessage.c_str();
    s.deleteHover = ui.deleteHover;
    s.scDropdownOpen = ui.scDropdownOpen;
    s.scDropdownHover = ui.scDropdownHover;
    s.scDropdownX = ui.scDropdownX;
    s.scDropdownY = ui.scDropdownY;
    s.renameOpen = ui.renameOpen;
    s.renameText = ui.renameText.c_str();
    s.renameCaret = ui.renameCaret;
}

void AttachAnalyser(DrawState& s, const SpectralAnalyzer& a)
{
    s.specIn = a.displayIn;
    s.specOut = a.displayOut;
    s.specDiff = a.displayDiff;
    s.specPeakIn = a.peakIn;
    s.specPeakOut = a.peakOut;
    // Each waterfall is passed as one flat pointer to its first element, so drawing indexes it row
    // by row and starts at wfHead.
    s.wfIn = &a.waterfallIn[0][0];
    s.wfOut = &a.waterfallOut[0][0];
    s.wfDiff = &a.waterfallDiff[0][0];
    s.wfHead = a.waterfallPos;
    s.wfRows = SpectralAnalyzer::kWaterfallRows;
    // The generation is copied so that drawing can tell whether any waterfall row was written
    // since the last frame.
    s.wfGeneration = a.updateCount;
    s.lvlIn = a.levelIn;
    s.lvlOut = a.levelOut;
    s.lvlDiff = a.levelDiff;
    s.lvlHead = a.levelPos;
    s.balIn = a.balanceAvgIn;
    s.balOut = a.balanceAvgOut;
    s.balDiff = a.balanceAvgDiff;
    s.crestInDb = a.crestIn;
    s.crestOutDb = a.crestOut;
}

} // namespace joxui
