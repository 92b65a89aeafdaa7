/*
 * Gathers everything the multiband editor draws into one ZavDrawState value. FillPlugin reads the
 * plug-in's parameters, meters, analyser curves and preset status, and calls FillBus for the
 * sharing edition. buildDrawState then copies the editor's own hover, drag, popup and undo state
 * on top. fillZoomFields adds the zoomed band's column values and hardware ranges. drawStateSignal
 * hashes a built state with moving values quantized to what a device pixel resolves, and
 * smoothMeters eases the meter values using an array the caller keeps between frames.
 */
#include "multiband/editor/BuildDrawState.h"

#include "multiband/core/ZavJoxQelPlugin.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/DrawSignal.h"
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/PopupState.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zavui {

namespace {

// The result of GetParam is used directly, so idx must be a valid parameter index of p.
double Value(const zavcore::ZavJoxPlugin& p, int idx)
{
    return p.GetParam(idx)->Value();
}

// A boolean parameter counts as on from 0.5 upward, the same threshold FillPlugin applies to each
// band switch.
bool On(const zavcore::ZavJoxPlugin& p, int idx)
{
    return Value(p, idx) >= 0.5;
}

// Each atomic is loaded once. The connected instances are appended with their display names, so ds
// must start with an empty list, as it does when built fresh by buildDrawState. The six bands'
// chosen bus sources are copied as well.
void FillBus(zavcore::ZavJoxQelPlugin& p, ZavDrawState& ds)
{
    ds.shmStatus = p.shmStatus.load();
    ds.sendOn = p.sendOn.load();
    ds.latencyCompOn = p.latencyCompOn.load();
    ds.instanceName = p.GetInstanceName();
    for (const std::string& id : p.GetConnectedPlugins())
        ds.connectedPlugins.push_back({id, p.GetPluginDisplayName(id)});
    for (int b = 0; b < 6; ++b)
        ds.bandShmSource[b] = p.GetBandShmSource(b);
}

void FillPlugin(zavcore::ZavJoxPlugin& p, ZavDrawState& ds)
{
    using namespace zavcore;
    ds.sharing = p.GetEdition().sharing;
    // The clamp keeps numBands in 1..kNumBands even if the plug-in reports 0 or more, so later
    // loops bounded by numBands stay inside the per-band arrays.
    ds.numBands = std::clamp(p.GetBandCount(), 1, kNumBands);
    ds.bypassAll = On(p, kGlobalBypass);
    for (int i = 0; i < kNumCrossovers; ++i)
        ds.crossoverHz[i] = static_cast<float>(Value(p, kCrossover1 + i));
    for (int b = 0; b < kNumBands; ++b) {
        // v reads band b's parameter at an EBandParam offset. Every band up to kNumBands is
        // filled, not only the numBands active ones.
        auto v = [&](int offset) { return Value(p, BandParamIndex(b, offset)); };
        ds.bandType[b] = static_cast<int>(v(kBandCompType));
        ds.bandMute[b] = v(kBandMute) >= 0.5;
        ds.bandSolo[b] = v(kBandSolo) >= 0.5;
        ds.bandBypass[b] = v(kBandBypass) >= 0.5;
        ds.bandCompOn[b] = v(kBandCompEnabled) >= 0.5;
        ds.bandScMode[b] = static_cast<int>(v(kBandSCType));
        ds.bandGrDb[b] = p.GetBandGrDb(b);
        ds.bandThresholdDb[b] = static_cast<float>(v(kBandThreshold));
        ds.bandHpFreqHz[b] = static_cast<float>(v(kBandHPFreq));
        ds.bandHpOn[b] = v(kBandHPEnabled) >= 0.5;
        ds.bandSaturation[b] = static_cast<float>(v(kBandSaturation));
        ds.bandHarmonics[b] = static_cast<float>(v(kBandHarmonics));
        ds.bandCharacter[b] = static_cast<float>(v(kBandCharacter));
        ds.bandAutoMakeup[b] = v(kBandAutoMakeup) >= 0.5;
        ds.bandMasterMode[b] = v(kBandMasterMode) >= 0.5;
        ds.bandMidSide[b] = v(kBandMidSide) >= 0.5;
    }
    ds.maxGrDb = p.GetMaxGrDb();
    ds.analyserOn = p.GetAnalyserFeedEnabled();
    ds.globalAutoMakeup = On(p, kGlobalAutoMakeup);
    ds.globalMasterMode = On(p, kGlobalMasterMode);
    ds.globalMidSide = On(p, kGlobalMidSide);
    const iplug::IParam* out = p.GetParam(kGlobalOutputGain);
    ds.outputDb = static_cast<float>(out->Value());
    // The output value is constrained, normalized and clamped to 0..1, so the trim's drawn
    // position stays on its track.
    ds.outputNorm = static_cast<float>(std::clamp(out->ToNormalized(out->Constrain(out->Value())), 0.0, 1.0));

    // The bus fields are filled only when the edition shares and the plug-in really is a
    // ZavJoxQelPlugin. Otherwise they keep their defaults.
    if (ds.sharing)
        if (auto* qel = dynamic_cast<ZavJoxQelPlugin*>(&p))
            FillBus(*qel, ds);

    for (int ch = 0; ch < 2; ++ch) {
        ds.inPeak[ch] = p.GetInPeak(ch);
        ds.outPeak[ch] = p.GetOutPeak(ch);
    }
    SpectralAnalyzer& a = p.GetAnalyser();
    ds.specBins = SpectralAnalyzer::kDisplayBins;
    // ds holds the analyser's display curves by address, so it is only meaningful while the
    // analyser lives and is not rewriting them.
    ds.specIn = a.displayIn;
    ds.specOut = a.displayOut;
    ds.specDiff = a.displayDiff;
    ds.specTopHz = a.displayTopHz();

    if (const auto* list = p.GetPresetManager()) {
        // presetMutex is held so the list size, currentIndex and the entry read stay consistent
        // with each other. An index of -1 or one past the list gives an empty category instead of
        // an out-of-range read.
        std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
        const int n = static_cast<int>(list->presets.size());
        const int index = list->currentIndex;
        const bool valid = index >= 0 && index < n;
        // With none current the top bar shows the vanished preset's name (or "Init").
        ds.presetName = list->GetCurrentName();
        ds.presetCategory = valid ? list->presets[static_cast<size_t>(index)].category : std::string();
        ds.presetIsFactory = list->IsCurrentFactory();
        ds.presetModified = list->modified.load();
        ds.presetIndex = index;
        ds.presetCount = n;
    }
}

} // namespace

// With a null plugin every plug-in field keeps its default. The editor fields below are copied in
// every case.
ZavDrawState buildDrawState(zavcore::ZavJoxPlugin* plugin, const EditorViewState& e)
{
    ZavDrawState ds;
    if (plugin)
        FillPlugin(*plugin, ds);
    ds.hoverBandButton = e.hoverBandButton;
    ds.dragCrossover = e.dragCrossover;
    ds.zoomBand = e.zoomBand;
    if (e.popups)
        fillPopupFields(ds, *e.popups, e.timeSec);
    ds.abSlot = e.abSlot;
    ds.hoverId = e.hoverId;
    ds.tooMuchOn = e.tooMuchOn;
    ds.statusText = e.statusText;
    // canUndo holds when an earlier entry exists. canRedo holds when a later one does: with
    // undoIndex 2 and undoCount 4 redo is possible, and with undoIndex 3 it is not. A negative
    // index disables both.
    ds.canUndo = e.undoIndex > 0;
    ds.canRedo = e.undoIndex >= 0 && e.undoIndex < e.undoCount - 1;
    ds.timeSec = e.timeSec;
    ds.hoverCrossover = e.hoverCrossover;
    ds.zoomHoverId = e.zoomHoverId;
    ds.zoomDragId = e.zoomDragId;
    return ds;
}

void fillZoomFields(zavcore::ZavJoxPlugin* plugin, ZavDrawState& ds, int band)
{
    // The clamped b is used only for indexing, while ds.zoomBand keeps band as given. For example,
    // band -1 reads band 0's values but leaves zoomBand at -1. fillZoomRanges runs even without a
    // plug-in, from ds.bandType.
    const int b = std::clamp(band, 0, 5);
    ds.zoomBand = band;
    if (plugin) {
        for (int i = 0; i < kZoomColumns; ++i)
            ds.zoomKnobValue[i] = static_cast<float>(Value(*plugin, zavcore::BandParamIndex(b, kZoomSpecLines[i].offset)));
        ds.wetDryLink = On(*plugin, zavcore::kWetDryLinkBand1 + b);
    }
    fillZoomRanges(ds, b);
}


// Continuous values go through Steps, so a change smaller than its step leaves the hash unchanged.
// pixel is one device pixel in canvas units: ratio 2 gives 0.5. The 0.25 floor keeps the step at
// most 4 units for tiny or zero ratios.
std::uint64_t drawStateSignal(const ZavDrawState& ds, float ratio)
{
    Hasher h;
    // A device pixel in canvas units: positions finer than that do not show.
    const float pixel = 1.0f / std::max(ratio, 0.25f);
    h.add(ds.sharing).add(ds.numBands).add(ds.crossoverHz).add(ds.bandType).add(ds.bandMute).add(ds.bandSolo);
    h.add(ds.bandBypass).add(ds.bandScMode).add(ds.globalAutoMakeup).add(ds.globalMasterMode).add(ds.globalMidSide);
    // The trim position is the normalized output scaled by 76 and stepped by a pixel, and the dB
    // readout is stepped by 0.05.
    h.add(Steps(ds.outputDb, 0.05f)).add(Steps(ds.outputNorm * 76.0f, pixel)).add(ds.bypassAll);
    for (int b = 0; b < 6; ++b)
        h.add(Steps(ds.bandGrDb[b], 0.02f));  // curtains, strip bars and readouts move by less than a pixel
    h.add(Steps(ds.maxGrDb, 0.02f));
    for (int ch = 0; ch < 2; ++ch) {
        h.add(Steps(meterHeight(ds.inPeak[ch]), pixel));
        h.add(Steps(meterHeight(ds.outPeak[ch]), pixel));
    }
    h.add(ds.analyserOn).add(ds.specBins).add(Steps(ds.specTopHz, 1.0f));
    if (ds.analyserOn && ds.specBins > 0) {
        // dbPixel converts one pixel of graph height into dB, so each curve bin changes the hash
        // only when its drawn height would.
        const float dbPixel = pixel * (kTopDb - kFloorDb) / kGraph.h;
        for (const float* curve : {ds.specIn, ds.specOut, ds.specDiff})
            if (curve)
                for (int i = 0; i < ds.specBins; ++i)
                    h.add(Steps(curve[i], dbPixel));
    }
    h.add(ds.hoverBandButton).add(ds.dragCrossover).add(ds.zoomBand).add(ds.zoomHoverId).add(ds.zoomDragId);
    h.add(ds.presetName).add(ds.presetModified).add(ds.presetIndex).add(ds.presetCount);
    h.add(popupSignal(ds, ratio));
    h.add(ds.abSlot).add(ds.canUndo);
    h.add(ds.canRedo).add(ds.hoverId).add(ds.tooMuchOn).add(ds.hoverCrossover).add(ds.shmStatus).add(ds.sendOn);
    h.add(ds.latencyCompOn).add(ds.instanceName).add(ds.statusText);
    for (const std::string& s : ds.bandShmSource)
        h.add(s);
    // What the zoomed view draws: the band's knobs, high-pass, columns, link and hardware ranges,
    // its gain reduction to a pixel of its bar, and the source menu.
    h.add(ds.bandThresholdDb).add(ds.bandHpFreqHz).add(ds.bandHpOn).add(ds.bandSaturation).add(ds.bandHarmonics);
    h.add(ds.bandCharacter).add(ds.bandCompOn).add(ds.zoomKnobValue).add(ds.wetDryLink).add(ds.hwRangeLo);
    h.add(ds.hwRangeHi).add(ds.hwRangeFixed).add(ds.hwRangeShown).add(ds.instanceEditOpen).add(ds.scDropdownOpen);
    h.add(ds.scDropdownBand).add(ds.scDropdownHover).add(ds.scDropdownX).add(ds.scDropdownY);
    h.add(ds.connectedPlugins.size());
    for (const ZavDrawState::ShmPluginEntry& e : ds.connectedPlugins)
        h.add(e.id).add(e.displayName);
    // The zoomed band's bar is stepped at pixel / 50.8 dB: at ratio 1 that is about 0.02 dB. This
    // is finer than the overview's steps, which is why it is hashed again.
    if (ds.zoomBand >= 0 && ds.zoomBand < ds.numBands) {
        h.add(Steps(ds.bandGrDb[std::min(ds.zoomBand, 5)], pixel / 50.8f));  // the bar: 50.8 units a dB
        if (ds.analyserOn && ds.specBins > 0) {
            // The zoomed view spreads 60 dB over the value area's height, so its level step is
            // finer than the graph's.
            const float dbPixel = pixel * 60.0f / kZoomValueArea.h;  // the view's finer level scale
            for (const float* curve : {ds.specIn, ds.specOut})
                if (curve)
                    for (int i = 0; i < ds.specBins; ++i)
                        h.add(Steps(curve[i], dbPixel));
        }
    }
    return h.value();
}

// smoothed persists across frames and is owned by the caller, in the order in, in, out, out, max
// GR, then bands 0..5; the loop fills drawn's last six slots. For example, with smoothed 0 and a
// built value of 10, successive frames draw 1.5, then 2.775.
void smoothMeters(ZavDrawState& ds, float smoothed[11])
{
    float* drawn[11] = {&ds.inPeak[0], &ds.inPeak[1], &ds.outPeak[0], &ds.outPeak[1], &ds.maxGrDb};
    for (int b = 0; b < 6; ++b)
        drawn[5 + b] = &ds.bandGrDb[b];
    for (int i = 0; i < 11; ++i) {
        smoothed[i] += 0.15f * (*drawn[i] - smoothed[i]);
        *drawn[i] = smoothed[i];
    }
}

} // namespace zavui
