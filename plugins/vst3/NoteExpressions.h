// The per-note expressions the instrument offers on event bus 0, channel 0,
// and the texts shown for their values.
#pragma once

#include "vst3abi/INoteExpression.h"

namespace velkor {

inline constexpr Steinberg::int32 kNoteExpressionCount = 8;
// The two expressions of our own, past the standard ones.
inline constexpr Steinberg::Vst::NoteExpressionTypeID kPressureTypeId = Steinberg::Vst::kCustomStart;
inline constexpr Steinberg::Vst::NoteExpressionTypeID kExtraTypeId = Steinberg::Vst::kCustomStart + 1;

// True when the bus and channel carry the expressions.
bool noteExpressionsOn(Steinberg::int32 busIndex, Steinberg::int16 channel);
// Fills the record of an index; indices past the table give a record
// holding only the index as type id, unit -1 and maximum 1.
void noteExpressionInfo(Steinberg::int32 index, Steinberg::Vst::NoteExpressionTypeInfo& info);
// The shown number of a normalized value ("%.2f", at most 15 characters).
void noteExpressionText(Steinberg::Vst::NoteExpressionTypeID type, Steinberg::Vst::NoteExpressionValue value,
                        Steinberg::Vst::String128 text);
// The normalized value of a shown number; false (value untouched) when the
// text holds no number.
bool noteExpressionValue(Steinberg::Vst::NoteExpressionTypeID type, const Steinberg::Vst::TChar* text,
                         Steinberg::Vst::NoteExpressionValue& value);

} // namespace velkor
