#pragma once
// One plug-in parameter: range, step, shape, display texts, flags and an atomic plain value.
// Declared (Init*) on the constructing thread before the object is shared; afterwards the value
// may be read and written from any thread without a lock.
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace iplug {

// Step-rounds (half away from zero, when step > 0) and clamps a plain value to min..max; NaN gives min. Any thread.
double ConstrainPlain(double value, double minVal, double maxVal, double step);

class IParam {
public:
    enum EParamType { kTypeNone = 0, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };

    enum EFlags {
        kFlagsNone = 0,
        kFlagCannotAutomate = 0x1,   // kept out of host automation
        kFlagStepped = 0x2,          // value snaps to the step (set for bool, enum and int)
    };

    // Mapping between the plain value and the host's normalized 0..1 value.
    class Shape {
    public:
        enum EKind { kLinear = 0, kExp = 1 };
        // Builds a shape of the given kind. Any thread.
        constexpr explicit Shape(EKind k = kLinear) : kind(k) {}
        EKind kind;
    };
    // Normalized value proportional to the plain value.
    struct ShapeLinear : Shape { constexpr ShapeLinear() : Shape(kLinear) {} };
    // n = ln(v/min) / ln(max/min); needs 0 < min < max (falls back to linear otherwise).
    struct ShapeExp : Shape { constexpr ShapeExp() : Shape(kExp) {} };

    // Builds an undeclared parameter (type none, range 0..1, value 0). Constructing thread.
    IParam();
    IParam(const IParam&) = delete;
    IParam& operator=(const IParam&) = delete;

    // Declares an on/off switch: range 0..1, step 1, texts offText/onText. Constructing thread.
    void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0,
                  const char* group = "", const char* offText = "off", const char* onText = "on");
    // Declares a list of texts: range 0..N-1, step 1. Constructing thread.
    void InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> texts,
                  int flags = 0, const char* group = "");
    // Same as above with the texts in a vector. Constructing thread.
    void InitEnum(const char* name, int defaultValue, const std::vector<std::string>& texts,
                  int flags = 0, const char* group = "");
    // Declares an integer range min..max, step 1. Constructing thread.
    void InitInt(const char* name, int defaultValue, int minVal, int maxVal, const char* label = "",
                 int flags = 0, const char* group = "");
    // Declares a continuous value; step > 0 makes Set round to multiples of step. Constructing thread.
    void InitDouble(const char* name, double defaultValue, double minVal, double maxVal, double step,
                    const char* label = "", int flags = 0, const char* group = "",
                    const Shape& shape = ShapeLinear());

    // ---- value (any thread) ----
    // Current plain value. Any thread.
    double Value() const { return mValue.load(std::memory_order_relaxed); }
    // Current value >= 0.5. Any thread.
    bool Bool() const { return Value() >= 0.5; }
    // Current value truncated to an integer. Any thread.
    int Int() const { return static_cast<int>(Value()); }
    // Sets the plain value: non-finite values are refused (value kept), then step-rounded and clamped. Any thread.
    void Set(double value);
    // Sets from a normalized value (non-finite refused, clamped to 0..1). Any thread.
    void SetNormalized(double normalized);
    // Current value as normalized 0..1. Any thread.
    double GetNormalized() const { return ToNormalized(Value()); }
    // Sets the declared default. Any thread.
    void SetToDefault() { Set(mDefault); }

    // ---- mapping (any thread, pure) ----
    // Step-rounds (half away from zero) and clamps a plain value; NaN gives min. Any thread.
    double Constrain(double value) const;
    // clamp01(shape(Constrain(value))). Any thread.
    double ToNormalized(double value) const;
    // Plain value of a normalized one (clamped to 0..1, NaN as 0), constrained. Any thread.
    double FromNormalized(double normalized) const;

    // ---- declaration data (any thread once declared) ----
    // Default plain value, or its normalized form. Any thread.
    double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
    // Lower end of the range. Any thread.
    double GetMin() const { return mMin; }
    // Upper end of the range. Any thread.
    double GetMax() const { return mMax; }
    // Step (0 for an unstepped continuous value). Any thread.
    double GetStep() const { return mStep; }
    // Kind of parameter. Any thread.
    EParamType Type() const { return mType; }
    // Shape kind. Any thread.
    Shape::EKind GetShape() const { return mShape; }
    // Flags (EFlags). Any thread.
    int GetFlags() const { return mFlags; }
    // False when declared with kFlagCannotAutomate. Any thread.
    bool GetCanAutomate() const { return !(mFlags & kFlagCannotAutomate); }
    // True when Set rounds to the step. Any thread.
    bool GetStepped() const { return (mFlags & kFlagStepped) != 0 && mStep > 0.0; }
    // Name given at declaration. Any thread.
    const char* GetName() const { return mName.c_str(); }
    // Unit text given at declaration. Any thread.
    const char* GetLabel() const { return mLabel.c_str(); }
    // Group given at declaration. Any thread.
    const char* GetGroup() const { return mGroup.c_str(); }
    // Number of discrete steps the host sees: bool 1, enum N-1, int max-min, double 0. Any thread.
    int GetHostStepCount() const;

    // ---- texts (any thread; they may allocate, so never on the audio thread) ----
    // Number of display texts (bool 2, enum N, else 0). Any thread.
    int NDisplayTexts() const { return static_cast<int>(mTexts.size()); }
    // Display text number idx, or nullptr. Any thread.
    const char* GetDisplayText(int idx) const;
    // Text for a value (plain, or normalized when `normalized`), locale-independent, optional " label". Any thread but audio.
    void GetDisplay(double value, bool normalized, std::string& out, bool withLabel = false) const;
    // Text of the current value. Any thread but audio.
    void GetDisplay(std::string& out, bool withLabel = false) const { GetDisplay(Value(), false, out, withLabel); }
    // Parses a text (a display text, case-insensitive, or a number in C syntax with an optional
    // trailing label) into a constrained plain value; false and `value` untouched on failure. Any thread but audio.
    bool StringToValue(const char* text, double& value) const;

private:
    void Declare(EParamType type, const char* name, double def, double minVal, double maxVal,
                 double step, const char* label, int flags, const char* group, Shape::EKind shape);

    std::atomic<double> mValue{0.0};
    EParamType mType = kTypeNone;
    Shape::EKind mShape = Shape::kLinear;
    int mFlags = 0;
    double mMin = 0.0;
    double mMax = 1.0;
    double mStep = 0.0;
    double mDefault = 0.0;
    std::string mName;
    std::string mLabel;
    std::string mGroup;
    std::vector<std::string> mTexts;
};

} // namespace iplug
