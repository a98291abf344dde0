// Dataset framework: the enumerations and option sets shared by datasets,
// fields, definitions, parameters and links. Their order is the platform's;
// stored and streamed values (field types in definitions, parameter streams)
// rely on the numbers, so new members only ever go at the end.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace data {

// A set of enumeration members (bit i = member i), like the platform's sets.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members)
            bits_ |= Bit(m);
    }
    static constexpr TSet FromBits(std::uint32_t bits) { TSet s; s.bits_ = bits; return s; }

    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr TSet& Include(E m) { bits_ |= Bit(m); return *this; }
    constexpr TSet& Exclude(E m) { bits_ &= ~Bit(m); return *this; }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
    friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }

private:
    static constexpr std::uint32_t Bit(E m) { return std::uint32_t{1} << static_cast<unsigned>(m); }
    std::uint32_t bits_ = 0;
};

enum class TFieldType : std::uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
    ftOraTimeStamp, ftOraInterval, ftLongWord,
};
using enum TFieldType;

// The BLOB types ftBlob .. ftTypedBinary (and the two later BLOB kinds).
constexpr bool IsBlobType(TFieldType t)
{
    return (t >= ftBlob && t <= ftTypedBinary) || t == ftOraBlob || t == ftOraClob || t == ftWideMemo;
}

enum class TDataSetState : std::uint8_t {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
using enum TDataSetState;
using TDataSetStates = TSet<TDataSetState>;

enum class TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using enum TFieldKind;
using TFieldKinds = TSet<TFieldKind>;

enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
using enum TGetMode;

enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };
using enum TGetResult;

enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
using enum TBookmarkFlag;

// Answer of an edit, post or delete error event.
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };
using enum TDataAction;

enum class TDataEvent : std::uint8_t {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange,
};
using enum TDataEvent;

enum class TResyncModeItem : std::uint8_t { rmExact, rmCenter };
using enum TResyncModeItem;
using TResyncMode = TSet<TResyncModeItem>;

enum class TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using enum TLocateOption;
using TLocateOptions = TSet<TLocateOption>;

enum class TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };
using enum TFilterOption;
using TFilterOptions = TSet<TFilterOption>;

// Bit values 1, 2, 4, 8, 16, 32 as stored.
enum class TIndexOption : std::uint8_t {
    ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained,
};
using enum TIndexOption;
using TIndexOptions = TSet<TIndexOption>;

enum class TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using enum TFieldAttribute;
using TFieldAttributes = TSet<TFieldAttribute>;

enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };
using enum TBlobStreamMode;

enum class TUpdateKind : std::uint8_t { ukModify, ukInsert, ukDelete };
using enum TUpdateKind;

enum class TUpdateAction : std::uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using enum TUpdateAction;

enum class TUpdateStatus : std::uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using enum TUpdateStatus;

enum class TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
using enum TParamType;

// Index types a provider asks for.
enum class TIndexType : std::uint8_t { itDefault, itPrimaryKey, itUnique, itNonUnique };
using enum TIndexType;

// Component states (TComponent.ComponentState).
enum class TComponentStateItem : std::uint8_t {
    csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating,
    csFixups, csFreeNotification, csInline, csDesignInstance,
};
using enum TComponentStateItem;
using TComponentState = TSet<TComponentStateItem>;

enum class TOperation : std::uint8_t { opInsert, opRemove };
using enum TOperation;

// The platform's name of a field type ("String", "Integer" ...), used in
// access and conversion errors.
const char* FieldTypeName(TFieldType t);

} // namespace data
