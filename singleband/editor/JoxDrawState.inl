// Template parts of JoxDrawState.h: the snapshot of a plug-in of either edition.
#include "engine/SpectralAnalyzer.h"
#include "singleband/core/HwRanges.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>

namespace joxui {

namespace detail {
// True for the plug-in of the sharing edition (it has a bus source).
template <class P, class = void>
struct HasSharing : std::false_type {};
template <class P>
struct HasSharing<P, std::void_t<decltype(std::declval<P&>().GetShmSource())>> : std::true_type {};

template <class Plugin>
float ParamValue(Plugin& p, int index)
{
    return static_cast<float>(p.GetParam(index)->Value());
}
} // namespace detail

template <class Normalize>
void FillHwRanges(DrawState& s, Normalize normalize)
{
    for (int i = 0; i < kNumSpecLines; ++i) {
        s.hwRangeLo[i] = s.hwRangeHi[i] = 0.0f;
        s.hwRangeFixed[i] = s.hwRangeShown[i] = false;
    }
    const joxcore::HwRangeRow& row = joxcore::kHwRanges[joxcore::HwRangeRowOf(s.compType)];
    const std::pair<int, const joxcore::HwRange*> columns[] = {
        {kRatioColumn, &row.ratio}, {kAttackColumn, &row.attackMs}, {kReleaseColumn, &row.releaseMs}};
    for (const auto& [column, range] : columns) {
        s.hwRangeFixed[column] = range->fixed;
        s.hwRangeShown[column] = range->shown;
        if (!range->shown)
            continue;
        const int param = kSpecLines[column].paramIdx;
        s.hwRangeLo[column] = std::clamp(static_cast<float>(normalize(param, range->min)), 0.0f, 1.0f);
        s.hwRangeHi[column] = std::clamp(static_cast<float>(normalize(param, range->max)), 0.0f, 1.0f);
    }
}

template <class Plugin>
void BuildHitState(DrawState& s, Plugin* plugin, const PanelUiState& ui)
{
    s.edition = detail::HasSharing<Plugin>::value ? Edition::JoxQel : Edition::Jox;
    s.spectroOn = ui.viewFlags[0];
    s.waterfallOn = ui.viewFlags[1];
    s.graphOn = ui.viewFlags[2];
    s.balanceOn = ui.viewFlags[3];
    if (!plugin)
        return;
    s.compType = static_cast<int>(plugin->GetParam(joxcore::kCompressorType)->Value());
    s.hpOn = plugin->GetParam(joxcore::kHighPassEnabled)->Value() >= 0.5;
}

template <class Plugin>
void BuildDrawState(DrawState& s, Plugin* plugin, PanelUiState& ui, const float pendingMeters[5], double timeSec)
{
    using namespace joxcore;
    constexpr bool kSharing = detail::HasSharing<Plugin>::value;
    s.edition = kSharing ? Edition::JoxQel : Edition::Jox;
    s.timeSec = timeSec;

    if (plugin) {
        Plugin& p = *plugin;
        s.compType = static_cast<int>(p.GetParam(kCompressorType)->Value());
        s.sidechainMode = static_cast<int>(p.GetParam(kSidechainType)->Value());
        s.bypassOn = p.GetParam(kBypass)->Value() >= 0.5;
        s.hpOn = p.GetParam(kHighPassEnabled)->Value() >= 0.5;
        s.inputDb = detail::ParamValue(p, kInputGain);
        s.thresholdDb = detail::ParamValue(p, kThreshold);
        s.ratio = detail::ParamValue(p, kRatio);
        s.kneePct = detail::ParamValue(p, kKnee);
        s.attackMs = detail::ParamValue(p, kAttack);
        s.releaseMs = detail::ParamValue(p, kRelease);
        s.makeupDb = detail::ParamValue(p, kMakeupGain);
        s.wetPct = detail::ParamValue(p, kWet);
        s.dryPct = detail::ParamValue(p, kDry);
        s.outputDb = detail::ParamValue(p, kOutputGain);
        for (int i = 0; i < kNumSpecLines; ++i)
            s.specNorm[i] = static_cast<float>(p.GetParam(kSpecLines[i].paramIdx)->GetNormalized());
        FillHwRanges(s, [&p](int param, float v) { return p.GetParam(param)->ToNormalized(v); });
        s.hpFreqHz = detail::ParamValue(p, kHighPassFreq);
        s.saturationPct = detail::ParamValue(p, kSaturation);
        s.harmonicsPct = detail::ParamValue(p, kHarmonics);
        s.characterPct = detail::ParamValue(p, kCharacter);
        s.autoMakeupOn = p.GetParam(kAutoMakeup)->Value() >= 0.5;
        s.masterModeOn = p.GetParam(kMasterMode)->Value() >= 0.5;
        s.stereoUnlinkPct = detail::ParamValue(p, kStereoUnlink);
        s.midSideOn = p.GetParam(kMidSide)->Value() >= 0.5;
        s.wetDryLinkOn = p.GetParam(kWetDryLink)->Value() >= 0.5;
    } else {
        FillHwRanges(s, [](int, float) { return 0.0; });
    }

    SmoothMeters(ui, pendingMeters);
    std::copy(ui.meterValues, ui.meterValues + 5, s.meterValues);
    CopyUiState(s, ui, plugin != nullptr);

    if (plugin) {
        auto& presets = plugin->GetPresetManager();
        {
            std::lock_guard<std::recursive_mutex> lock(presets.Mutex());
            s.presetIndex = presets.GetCurrentIndex();
            s.presetCount = presets.Size();
            const bool valid = s.presetIndex >= 0 && s.presetIndex < s.presetCount;
            s.presetName = presets.GetCurrentName();
            s.presetCategory = valid ? presets.GetPreset(s.presetIndex).category : std::string();
            s.presetIsFactory = presets.IsCurrentFactory();
        }
        s.presetModified = presets.IsModified();

        if constexpr (kSharing) {
            s.shmStatus = plugin->shmStatus.load();
            s.sendOn = plugin->sendOn.load();
            s.latencyCompOn = plugin->latencyCompOn.load();
            s.instanceName = plugin->GetInstanceName();
            s.shmSource = plugin->GetShmSource();
            // The id list is copied under the bus's list lock; names are looked up after it (an
            // instance without a name is shown by its id).
            for (std::string& other : plugin->GetConnectedPlugins()) {
                std::string name = plugin->GetPluginDisplayName(other);
                s.connectedPlugins.push_back({std::move(other), std::move(name)});
            }
        }

        if (s.anyViewOn()) {
            plugin->SetAnalyserFeedEnabled(true);
            SpectralAnalyzer& analyser = plugin->GetAnalyser();
            analyser.averagingMs = std::clamp(s.balanceAvgMs, 50.0f, 2000.0f);
            analyser.process();
            AttachAnalyser(s, analyser);
        } else {
            plugin->SetAnalyserFeedEnabled(false);
        }
    }

    StepParticles(ui, s.thresholdDb);
    s.particles = ui.particles;
    s.particleCount = kParticleCount;
}

} // namespace joxui
