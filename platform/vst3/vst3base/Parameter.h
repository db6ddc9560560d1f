// Parameter objects of an edit controller and the container that owns them.
#pragma once

#include "vst3abi/IEditController.h"
#include "vst3base/FObject.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Steinberg::Vst {

// Discrete value of a normalized one with stepCount steps:
// min(stepCount, floor(normalized * (stepCount + 1))).
int32 normalizedToDiscrete(ParamValue normalized, int32 stepCount);
// Normalized value of a discrete one: discrete / stepCount.
ParamValue discreteToNormalized(int32 discrete, int32 stepCount);

// A parameter with a normalized value (0..1); plain and normalized values are
// the same.
class Parameter : public FObject {
public:
    Parameter();
    explicit Parameter(const ParameterInfo& info);
    Parameter(const TChar* title, ParamID tag, const TChar* units = nullptr, ParamValue defaultValueNormalized = 0.,
              int32 stepCount = 0, int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
              const TChar* shortTitle = nullptr);

    const ParameterInfo& getInfo() const { return m_info; }
    ParameterInfo& getInfo() { return m_info; }

    void setUnitID(UnitID id) { m_info.unitId = id; }
    UnitID getUnitID() const { return m_info.unitId; }

    ParamValue getNormalized() const { return m_valueNormalized; }
    // Clamps to 0..1 (a NaN is ignored); true when the value changed.
    virtual bool setNormalized(ParamValue v);

    // Text of a normalized value: "On"/"Off" with one step, else the value
    // with `precision` decimals.
    virtual void toString(ParamValue valueNormalized, String128 string) const;
    // Reads a number, or with one step also "On" or "Off"; false when the
    // text holds neither.
    virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const;
    virtual ParamValue toNormalized(ParamValue plainValue) const;

    int32 getPrecision() const { return m_precision; }
    void setPrecision(int32 precision) { m_precision = precision; }

protected:
    ParameterInfo m_info{};
    ParamValue m_valueNormalized = 0.;
    int32 m_precision = 4;
};

// A parameter whose plain value runs from a minimum to a maximum; with more
// than one step the plain values are the whole numbers min, min + 1, ...
class RangeParameter : public Parameter {
public:
    RangeParameter(const ParameterInfo& info, ParamValue min, ParamValue max);
    RangeParameter(const TChar* title, ParamID tag, const TChar* units = nullptr, ParamValue minPlain = 0.,
                   ParamValue maxPlain = 1., ParamValue defaultValuePlain = 0., int32 stepCount = 0,
                   int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
                   const TChar* shortTitle = nullptr);

    ParamValue getMin() const { return m_minPlain; }
    ParamValue getMax() const { return m_maxPlain; }
    void setMin(ParamValue v) { m_minPlain = v; }
    void setMax(ParamValue v) { m_maxPlain = v; }

    // The plain value: a whole number with more than one step.
    void toString(ParamValue valueNormalized, String128 string) const override;
    // Reads a plain value, clamps it to the range and normalizes it.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    ParamValue toPlain(ParamValue valueNormalized) const override;
    // Out-of-range plain values are clamped; an empty range gives 0.
    ParamValue toNormalized(ParamValue plainValue) const override;

protected:
    ParamValue m_minPlain;
    ParamValue m_maxPlain;
};

// A list parameter: one text per entry, step count = entries - 1.
class StringListParameter : public Parameter {
public:
    explicit StringListParameter(const ParameterInfo& info);
    StringListParameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
                        int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList,
                        UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

    void appendString(const TChar* string);
    bool replaceString(int32 index, const TChar* string);
    int32 getEntryCount() const { return static_cast<int32>(m_strings.size()); }

    // The entry's text; empty without entries.
    void toString(ParamValue valueNormalized, String128 string) const override;
    // Finds the entry with exactly this text.
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    // The entry index.
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;

protected:
    std::vector<std::u16string> m_strings;
};

// Owns the parameters of a controller, in the order they were added, and
// finds them by id.
class ParameterContainer {
public:
    ParameterContainer();
    ~ParameterContainer();
    ParameterContainer(const ParameterContainer&) = delete;
    ParameterContainer& operator=(const ParameterContainer&) = delete;

    void init(int32 initialSize = 10);

    // Takes over the caller's reference to p. A parameter whose id is
    // already present is refused: p is released and null answered.
    Parameter* addParameter(Parameter* p);
    Parameter* addParameter(const ParameterInfo& info);
    // A plain Parameter; tag -1 means the current parameter count.
    Parameter* addParameter(const TChar* title, const TChar* units = nullptr, int32 stepCount = 0,
                            ParamValue defaultValueNormalized = 0., int32 flags = ParameterInfo::kCanAutomate,
                            int32 tag = -1, UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

    Parameter* getParameter(ParamID tag) const;
    Parameter* getParameterByIndex(int32 index) const;
    int32 getParameterCount() const { return static_cast<int32>(m_params.size()); }
    void removeAll();

private:
    std::vector<IPtr<Parameter>> m_params;
    std::unordered_map<ParamID, size_t> m_index;
};

} // namespace Steinberg::Vst
