/*
 * Implements parameter declaration, value constraint and the mappings between plain values, the
 * host's normalized values and text. Every Init* variant goes through Declare, which repairs the
 * range and step, chooses the shape and stores the constrained default. Set, SetNormalized and
 * both normalized conversions all pass through Constrain, so a stored value stays on its step and
 * inside min..max. Display and parsing try the display texts first, then fall back to
 * locale-independent number formatting with to_chars and from_chars.
 */
#include "framework/IParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace iplug {

namespace {

double clamp01(double v) {
    if (!(v > 0.0)) return 0.0;  // also NaN
    return v < 1.0 ? v : 1.0;
}

// Decimals shown for a value with this step: 0 for whole steps, enough digits for finer ones.
int decimalsForStep(double step) {
    // A step that is not positive, including NaN, gives two decimals.
    if (!(step > 0.0)) return 2;
    int d = 0;
    double s = step;
    // Multiplies the step by ten until it is whole, up to six digits; the tolerance scales with
    // the step's size to absorb binary error. Example: step 0.25 becomes 2.5 and then 25, so 2
    // decimals; step 1 gives 0; step 0.1 times 10 is 1, giving 1.
    while (d < 6 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, std::fabs(s))) {
        s *= 10.0;
        ++d;
    }
    return d;
}

bool equalsIgnoreCase(const char* a, size_t na, const std::string& b) {
    if (na != b.size()) return false;
    for (size_t i = 0; i < na; ++i) {
        char x = a[i], y = b[i];
        // ASCII-only case folding: bytes outside A-Z are compared as they are.
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

IParam::IParam() = default;

void IParam::Declare(EParamType type, const char* name, double def, double minVal, double maxVal, double step,
                     const char* label, int flags, const char* group, Shape::EKind shape) {
    mType = type;
    mName = name ? name : "";
    mLabel = label ? label : "";
    mGroup = group ? group : "";
    // Bad bounds are repaired rather than refused. A non-finite min becomes 0, a non-finite max
    // collapses onto min, and reversed bounds are swapped, so min <= max holds from here on.
    if (!std::isfinite(minVal)) minVal = 0.0;
    if (!std::isfinite(maxVal)) maxVal = minVal;
    if (maxVal < minVal) std::swap(minVal, maxVal);
    mMin = minVal;
    mMax = maxVal;
    mStep = (std::isfinite(step) && step > 0.0) ? step : 0.0;
    // The log mapping needs 0 < min < max; any other range is quietly declared linear. Example:
    // 20..20000 stays exponential, 0..1 becomes linear.
    mShape = (shape == Shape::kExp && minVal > 0.0 && maxVal > minVal) ? Shape::kExp : Shape::kLinear;
    mFlags = flags;
    // Bool, int and enum are always stepped; a double is stepped only when it has a positive step.
    if (type != kTypeDouble || mStep > 0.0) mFlags |= kFlagStepped;
    // The default is constrained only after the range, step and flags are settled, so it rounds
    // and clamps exactly as later Set calls do.
    mDefault = Constrain(std::isfinite(def) ? def : minVal);
    mValue.store(mDefault, std::memory_order_relaxed);
}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
    mTexts = {offText ? offText : "off", onText ? onText : "on"};
    Declare(kTypeBool, name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags, group, Shape::kLinear);
}

void IParam::InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> texts, int flags,
                      const char* group) {
    std::vector<std::string> t;
    t.reserve(texts.size());
    for (const char* s : texts) t.emplace_back(s ? s : "");
    InitEnum(name, defaultValue, t, flags, group);
}

void IParam::InitEnum(const char* name, int defaultValue, const std::vector<std::string>& texts, int flags,
                      const char* group) {
    mTexts = texts;
    // N texts give the range 0..N-1; an empty list gives the single value 0.
    const double maxVal = texts.empty() ? 0.0 : double(texts.size() - 1);
    Declare(kTypeEnum, name, defaultValue, 0.0, maxVal, 1.0, "", flags, group, Shape::kLinear);
}

void IParam::InitInt(const char* name, int defaultValue, int minVal, int maxVal, const char* label, int flags,
                     const char* group) {
    mTexts.clear();
    Declare(kTypeInt, name, defaultValue, minVal, maxVal, 1.0, label, flags, group, Shape::kLinear);
}

void IParam::InitDouble(const char* name, double defaultValue, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group, const Shape& shape) {
    mTexts.clear();
    Declare(kTypeDouble, name, defaultValue, minVal, maxVal, step, label, flags, group, shape.kind);
}

double ConstrainPlain(double value, double minVal, double maxVal, double step) {
    if (std::isnan(value)) return minVal;
    // Rounding divides by the step, so multiples are counted from 0, not from min. Example: step
    // 0.5 and value 1.3 give round(2.6) = 3, which is 1.5. Infinities skip rounding and are
    // clamped to an end.
    if (step > 0.0 && std::isfinite(value)) value = std::round(value / step) * step;
    return std::clamp(value, minVal, maxVal);
}

double IParam::Constrain(double value) const {
    return ConstrainPlain(value, mMin, mMax, (mFlags & kFlagStepped) ? mStep : 0.0);
}

void IParam::Set(double value) {
    if (!std::isfinite(value)) return;
    mValue.store(Constrain(value), std::memory_order_relaxed);
}

void IParam::SetNormalized(double normalized) {
    if (!std::isfinite(normalized)) return;
    Set(FromNormalized(normalized));
}

double IParam::ToNormalized(double value) const {
    const double v = Constrain(value);
    const double range = mMax - mMin;
    // A zero-width range (min == max) maps every value to 0.
    if (!(range > 0.0)) return 0.0;
    // Example: an exponential range 20..20000 with value 632.5 gives ln(31.6) / ln(1000), about
    // 0.5.
    if (mShape == Shape::kExp) return clamp01(std::log(v / mMin) / std::log(mMax / mMin));
    return clamp01((v - mMin) / range);
}

double IParam::FromNormalized(double normalized) const {
    const double n = clamp01(normalized);
    double v;
    if (mShape == Shape::kExp)
        v = mMin * std::pow(mMax / mMin, n);
    else
        v = mMin + n * (mMax - mMin);
    // The mapped value is constrained again, so a normalized value lands on a step. Example: an
    // int 0..10 at 0.33 maps to 3.3, which rounds to 3.
    return Constrain(v);
}

int IParam::GetHostStepCount() const {
    switch (mType) {
    case kTypeBool: return 1;
    case kTypeEnum: return std::max(0, NDisplayTexts() - 1);
    // The width of the whole-number range, e.g. 1..5 gives 4 steps.
    case kTypeInt: return static_cast<int>(mMax - mMin);
    default: return 0;
    }
}

const char* IParam::GetDisplayText(int idx) const {
    if (idx < 0 || idx >= NDisplayTexts()) return nullptr;
    return mTexts[size_t(idx)].c_str();
}

void IParam::GetDisplay(double value, bool normalized, std::string& out, bool withLabel) const {
    const double v = normalized ? FromNormalized(value) : Constrain(value);
    out.clear();
    if (!mTexts.empty()) {
        // The text index counts from min. For an enum (min 0), value 2 shows text 2; a value with
        // no text falls through to the number.
        const int idx = static_cast<int>(std::lround(v - mMin));
        if (const char* t = GetDisplayText(idx)) {
            out = t;
            return;
        }
    }
    char buf[64];
    std::to_chars_result r;
    // Doubles get as many decimals as their step needs; other types print as a rounded integer.
    if (mType == kTypeDouble)
        r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimalsForStep(mStep));
    else
        r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(std::llround(v)));
    // A failed conversion leaves an empty string, since r.ptr is then not used.
    out.assign(buf, r.ec == std::errc() ? r.ptr : buf);
    // Example: -0.001 with step 0.01 formats as "-0.00". Every character is '-', '0' or '.', so
    // the sign is dropped, giving "0.00". "-0.50" keeps its sign because of the '5'.
    if (out == "-0" || out.rfind("-0.", 0) == 0) {
        // A value that rounds to zero is shown without a sign.
        if (out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    }
    if (withLabel && !mLabel.empty()) {
        out += ' ';
        out += mLabel;
    }
}

bool IParam::StringToValue(const char* text, double& value) const {
    if (!text) return false;
    const char* b = text;
    const char* e = text + std::strlen(text);
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    if (b == e) return false;
    // Texts are matched before numbers. For enum texts {"1", "2"}, the input "2" therefore gives
    // index 1, not the number 2.
    for (int i = 0; i < NDisplayTexts(); ++i) {
        if (equalsIgnoreCase(b, size_t(e - b), mTexts[size_t(i)])) {
            value = Constrain(mMin + i);
            return true;
        }
    }
    // from_chars does not take a leading '+', so it is skipped here; a leading '-' is handled by
    // from_chars itself.
    if (*b == '+') ++b;
    double v = 0.0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    // Anything after the number must be the unit text.
    const char* rest = r.ptr;
    while (rest < e && *rest == ' ') ++rest;
    // Example with label "dB": "-6 dB" and "-6dB" parse, "-6 Hz" fails. With an empty label, any
    // trailing text fails.
    if (rest != e && !equalsIgnoreCase(rest, size_t(e - rest), mLabel)) return false;
    value = Constrain(v);
    return true;
}

} // namespace iplug
