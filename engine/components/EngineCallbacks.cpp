// Engine components: the engine instance's call-backs about records and
// SQL functions. Record triggers and error events show the record through
// the cursor's call-back record; the engine's custom-function list comes
// from the instance's Functions, and a call of one runs OnCustomFunction
// with the arguments as parameters; server procedures run OnServerProcedure
// over the call-back session's RemoteParams.
#include "engine/components/Engine.h"

#include "engine/components/Functions.h"
#include "engine/components/Params.h"
#include "engine/components/RecordDataSet.h"
#include "engine/components/Session.h"
#include "engine/expr/functions/ExprCustomFunctions.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/remote/WireCodec.h"
#include "engine/foundation/text/FieldHelpers.h"
#include "engine/storage/cursor/Cursor.h"
#include "platform/rtl/Bcd.h"
#include "platform/rtl/ByteIO.h"
#include "platform/rtl/DateTime.h"

#include <cmath>
#include <cstring>

using kvx::components::FromEngine;
using kvx::components::ToEngine;

namespace {

// Engine data types of a custom function's result.
constexpr std::uint8_t kCallbackString = 1, kCallbackBlob = 3, kCallbackBoolean = 4, kCallbackSmallint = 5,
                       kCallbackInteger = 6, kCallbackFloat = 7, kCallbackDecimal = 8, kCallbackTimestamp = 11,
                       kCallbackLargeint = 18;
// A BLOB result of this subtype gets a closing zero byte in CallbackResultBytes; other BLOB
// subtypes go out exactly as long as the text.
constexpr std::uint8_t kCallbackMemoSubType = 22;
// Longest text, in bytes, that a string result returns as a plain value: 512 bytes still do, 513
// take the long-text path.
constexpr std::size_t kCallbackPlainText = 512;
// One byte more than kCallbackPlainText, so that the longest plain text and its closing zero just
// fit. Change the two together.
constexpr std::size_t kCallbackValueBuffer = 513;

// A handler exception that is no engine error becomes 11314 with its text.
template <typename F>
void CallbackRunTrigger(kvx::EngineErrorDetails details, F&& body)
{
    try {
        body();
    } catch (const EQUELDAEngineError&) {
        // Engine errors pass through with their own code; this handler has to come first, or they
        // could be caught below and renumbered.
        throw;
    } catch (const std::exception& e) {
        // The details are this function's own copy, so the table name filled in by the caller
        // stays and only the message is added.
        details.Message = e.what();
        GetEngineManager().RaiseError(11314, details);
    }
}

// The cursor's record holder, kept in the cursor's call-back slot.
class TCallbackRecordHolder : public TQUELDABaseObject {
public:
    // CallbackRecord hands out a pointer to this member, which stays valid only as long as the
    // cursor keeps the holder in its slot.
    kvx::components::TQUELDARecord Record;
};

// A 8-bit text of a string variant, or false for any other variant.
bool CallbackVariantText(const rtl::Variant& v, std::string& text)
{
    if (v.Type() == rtl::VarType::String) {
        text = v.AsAnsi();
        return true;
    }
    if (v.Type() == rtl::VarType::UString) {
        // Wide text goes through UTF-8 to the engine's 8-bit form, while an 8-bit string above is
        // taken as it is.
        text = ToEngine(v.AsUtf8());
        return true;
    }
    return false;
}

// The result variant of a custom function in the engine's form of the
// result type; false for SQL NULL.
bool CallbackResultBytes(const rtl::Variant& result, std::uint8_t resultType, std::uint8_t resultSubType,
                         std::vector<std::uint8_t>& out)
{
    // A handler that never assigns its value leaves the variant empty, which counts as NULL just
    // like an explicit Null.
    if (result.IsEmpty() || result.IsNull())
        return false;
    std::string text;
    const bool isText = CallbackVariantText(result, text);
    // Long text leaves here at its full length instead of being cut to the plain limit. The length
    // test needs isText, since text is empty for other variants.
    if (resultType == kCallbackBlob || (resultType == kCallbackString && isText && text.size() > kCallbackPlainText)) {
        // Only a BLOB result can get here without text; a number or date is not converted to a
        // BLOB and gives NULL.
        if (!isText)
            return false;
        out.assign(text.begin(), text.end());
        // A string result of 600 bytes therefore goes out as 601 bytes, and a BLOB of another
        // subtype as 600.
        if (resultType == kCallbackString || resultSubType == kCallbackMemoSubType)
            out.push_back(0);
        return true;
    }
    // Zero-filled, because the text case below copies no terminator of its own. The conversion
    // further down also works in place in this buffer.
    std::vector<std::uint8_t> buffer(kCallbackValueBuffer, 0);
    std::uint8_t type = 0;
    std::uint16_t size = 0;
    std::uint8_t decimals = 0;
    const std::size_t room = buffer.size();
    switch (result.Type()) {
    case rtl::VarType::Smallint:
    case rtl::VarType::Byte:
        // A Byte variant, 0 to 255, has no case of its own and fits into the signed 16-bit form.
        type = kCallbackSmallint;
        size = 2;
        rtl::PutLE<std::int16_t>(buffer.data(), room, 0, static_cast<std::int16_t>(result.AsInteger()));
        break;
    case rtl::VarType::Integer:
        type = kCallbackInteger;
        size = 4;
        rtl::PutLE<std::int32_t>(buffer.data(), room, 0, result.AsInteger());
        break;
    case rtl::VarType::Single:
    case rtl::VarType::Double:
        type = kCallbackFloat;
        size = 8;
        rtl::PutLE<double>(buffer.data(), room, 0, result.AsDouble());
        break;
    case rtl::VarType::Currency: {
        type = kCallbackDecimal;
        size = static_cast<std::uint16_t>(sizeof(rtl::TBcd));
        // Currency carries four decimals; the conversion below needs this scale to read the BCD
        // value rightly.
        decimals = 4;
        rtl::TBcd bcd{};
        rtl::CurrToBCD(result.AsCurrency(), bcd, 32, 4);
        std::memcpy(buffer.data(), &bcd, sizeof(bcd));
        break;
    }
    case rtl::VarType::Date: {
        type = kCallbackTimestamp;
        size = 8;
        const double dt = result.AsDateTime();
        // Day and time of day are taken apart because the fraction of a negative date counts
        // forward from its day: -1.25 is day -1 plus a quarter day, so 21600000 ms are added, not
        // subtracted. Rounding removes the floating-point remainder of the fraction.
        const double ms = (std::trunc(dt) + rtl::kDateDelta) * rtl::kMSecsPerDay +
                          static_cast<double>(std::llround(std::fabs(dt - std::trunc(dt)) * rtl::kMSecsPerDay));
        rtl::PutLE<double>(buffer.data(), room, 0, ms);
        break;
    }
    case rtl::VarType::Boolean:
        type = kCallbackBoolean;
        size = 2;
        rtl::PutLE<std::uint16_t>(buffer.data(), room, 0, result.AsBoolean() ? 1 : 0);
        break;
    case rtl::VarType::Int64:
        type = kCallbackLargeint;
        size = 8;
        rtl::PutLE<std::int64_t>(buffer.data(), room, 0, result.AsInt64());
        break;
    case rtl::VarType::String:
    case rtl::VarType::UString:
        type = kCallbackString;
        // Long text for string and BLOB results has already returned above, so the cut only meets
        // text meant for another type, such as an integer.
        if (text.size() > kCallbackPlainText)
            text.resize(kCallbackPlainText);
        // The size includes the closing zero: "abc" has size 4.
        size = static_cast<std::uint16_t>(text.size() + 1);
        std::memcpy(buffer.data(), text.data(), text.size());
        break;
    default:
        // A variant type without an engine form here gives NULL, not an error.
        return false;
    }
    // The size comes from the declared result type, not from what the handler returned; a type
    // without a positive size ends as NULL.
    const std::int32_t targetSize = DataTypeValueSize(resultType, resultSubType);
    if (targetSize <= 0)
        return false;
    // A value whose type and size already match is used as it stands. An Integer variant for a
    // Largeint result has type 6 against 18 and is converted; if the conversion fails, the call
    // gives NULL. A decimal target gets scale 4, any other 0.
    if (type != resultType || size != static_cast<std::uint16_t>(targetSize)) {
        if (!ConvertFieldValue(type, size, decimals, buffer.data(), resultType == kCallbackDecimal ? 4 : 0,
                               static_cast<std::uint16_t>(targetSize), resultType))
            return false;
    }
    // The target's length counts here, not the source's, so targetSize has to stay within the
    // buffer's 513 bytes.
    out.assign(buffer.begin(), buffer.begin() + targetSize);
    return true;
}

// The evaluator's way to the program's custom functions: the declarations
// the engine loaded, and OnCustomFunction for a call.
class TEngineFunctionHost : public TQUELDACustomFunctionHost {
public:
    explicit TEngineFunctionHost(TQUELDAEngineInstance& instance) : FInstance(instance) {}

    bool FindCustomFunction(const std::string& name, TQUELDACustomFunctionInfo& info) override
    {
        const TQUELDAFunctionDefinition* def = GetEngineManager().Functions().GetFunctionDefinitionByName(name);
        // An unknown name leaves info untouched, so the caller must look at it only after true.
        if (def == nullptr)
            return false;
        info.FunctionName = def->FunctionName;
        info.ResultType = def->ResultType;
        info.ResultSubType = def->ResultSubType;
        // The caller may pass an info used before; without the clear, the new parameters would
        // follow the old ones.
        info.Params.clear();
        for (std::uint8_t i = 0; i < def->ParamCount; ++i)
            info.Params.push_back({def->ParamDefinitions[i][0], def->ParamDefinitions[i][1]});
        return true;
    }

    // Builds parameters from the argument descriptions and the value bytes, runs the handler, and
    // converts what it assigned. False means NULL, whether no handler is set, nothing was assigned
    // or the value did not convert.
    bool CallCustomFunction(const std::string& upperName, const std::vector<TQUELDACustomFunctionArgument>& arguments,
                            const std::vector<std::uint8_t>& values, std::uint8_t resultType,
                            std::uint8_t resultSubType, std::vector<std::uint8_t>& result) override
    {
        const auto& event = FInstance.Events().OnCustomFunction;
        if (!event)
            return false;
        // Sized in full before the loop, because pointers keeps the addresses of its elements;
        // growing it by push_back could move them and leave those pointers dangling.
        std::vector<TQUELDAFieldDefinition> definitions(arguments.size());
        std::vector<const TQUELDAFieldDefinition*> pointers;
        std::vector<std::string> blobs(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const TQUELDACustomFunctionArgument& a = arguments[i];
            TQUELDAFieldDefinition& d = definitions[i];
            d.FieldNum = a.FieldNum;
            d.FieldName = a.FieldName;
            d.DataType = a.DataType;
            d.SubType = a.SubType;
            d.DataSize = static_cast<std::uint16_t>(a.DataSize);
            d.DataDecimals = a.DataDecimals;
            d.Offset = static_cast<std::uint16_t>(a.Offset);
            // Each argument has its entry, even when its long value is empty, so that blobs and
            // definitions share one index.
            blobs[i] = std::string(a.LongValue);
            pointers.push_back(&d);
        }
        TQUELDAParams params;
        params.SetParamsFromDefinitions(static_cast<std::uint16_t>(definitions.size()), pointers,
                                        TQUELDAParameterRecord{values, blobs});
        rtl::Variant value;
        // The name as it was declared.
        const TQUELDAFunctionDefinition* def = GetEngineManager().Functions().GetFunctionDefinitionByName(upperName);
        // Unlike the triggers, this call is not wrapped by CallbackRunTrigger, so an exception of
        // the handler goes on to the evaluator unchanged.
        event(&FInstance, FromEngine(def != nullptr ? def->FunctionName : upperName), params, value);
        return CallbackResultBytes(value, resultType, resultSubType, result);
    }

    void LogCustomFunctionError(const std::string&, const std::string&) override
    {
        // The call's value is NULL; the engine keeps no log of its own here.
    }

private:
    // Held by reference, so the instance has to outlive each host made for it.
    TQUELDAEngineInstance& FInstance;
};

} // namespace

std::unique_ptr<TQUELDACustomFunctionHost> MakeEngineFunctionHost(TQUELDAEngineInstance& instance)
{
    return std::make_unique<TEngineFunctionHost>(instance);
}

// Gives a cursor one record, made at first need, so that the before-trigger, the after-trigger and
// the error event of an operation share its edit state. With create false, a cursor without one
// gives null.
kvx::components::TQUELDARecord* TQUELDAEngineInstance::CallbackRecord(TQUELDACursor& cursor, bool create)
{
    // The cast gives null for an empty slot and also for an object of another class.
    if (auto* holder = dynamic_cast<TCallbackRecordHolder*>(cursor.CallbackRecordObject()))
        return &holder->Record;
    if (!create)
        return nullptr;
    auto holder = std::make_unique<TCallbackRecordHolder>();
    // Taken before the move, which empties the local pointer; the holder itself stays where it is
    // on the heap.
    kvx::components::TQUELDARecord* record = &holder->Record;
    cursor.SetCallbackRecordObject(std::move(holder));
    return record;
}

// The hooks capture this instance and read FEvents at each call, so handlers set after the
// installation also take effect. The instance must live as long as the engine can call the hooks.
void TQUELDAEngineInstance::InstallRecordHooks()
{
    TQUELDAEngineManager& m = Handle();
    m.OnTrigger = [this](std::uint8_t type, TQUELDASessionManager& session, TQUELDASessionDatabase& database,
                         TQUELDABaseObject& cursorObject, std::int32_t recordNumber, std::uint8_t* record,
                         std::uint8_t* oldRecord) {
        const TQUELDAEngineEvents& e = FEvents;
        if (!e.BeforeInsertTrigger && !e.AfterInsertTrigger && !e.BeforeUpdateTrigger && !e.AfterUpdateTrigger &&
            !e.BeforeDeleteTrigger && !e.AfterDeleteTrigger)
            return;
        auto* cursor = dynamic_cast<TQUELDACursor*>(&cursorObject);
        // The type indexes the six-entry table below, so anything above 5 has to stop here.
        if (cursor == nullptr || type > 5)
            return;
        // The order is fixed by the type numbers: even ones are before, odd ones after, in the
        // pairs insert, update, delete. Type 3, for example, is AfterUpdateTrigger.
        const TTriggerEvent* const events[] = {&e.BeforeInsertTrigger, &e.AfterInsertTrigger,
                                               &e.BeforeUpdateTrigger, &e.AfterUpdateTrigger,
                                               &e.BeforeDeleteTrigger, &e.AfterDeleteTrigger};
        const TTriggerEvent& event = *events[type];
        const std::string tableName = FromEngine(cursor->TableName());
        kvx::EngineErrorDetails details{.TableName = cursor->ProperTableName()};
        TQUELDASession* s = CallbackSession(session);
        TQUELDADatabase* d = CallbackDatabase(session, database);
        kvx::components::TQUELDARecord* holder = CallbackRecord(*cursor, true);
        if (type % 2 == 0) {
            // Before: old BLOB values made readable for update and delete.
            if ((type == 2 || type == 4) && (*events[type] || *events[type + 1]) && cursor->BlobFieldCount() > 0)
                cursor->CreateBlobCopies(record, true);
            // Tested only after the BLOB copies: with just an after-delete handler, type 4 makes
            // the copies for the coming type 5 call and then stops.
            if (!event)
                return;
            // The record can still be in edit when OnError answered daRetry; its binding and edits
            // are then kept for the new attempt.
            if (!holder->IsEditing()) {
                holder->Bind(cursor, recordNumber, true, record, oldRecord);
                holder->BeginEdit();
            }
            try {
                // After a normal return the record stays in edit on purpose; the after-trigger
                // call or OnError finishes it.
                CallbackRunTrigger(details, [&] { event(this, s, d, tableName, holder); });
            } catch (...) {
                // Without this, the next operation on the cursor would find the record in edit and
                // skip the binding to its own buffers.
                if (holder->IsEditing())
                    holder->FinishEdit();
                throw;
            }
            return;
        }
        // After: the before-trigger's edits reach the record first.
        if (holder->IsEditing())
            holder->FinishEdit();
        // The edit is finished before this test, so a table with only a before handler has it
        // closed too.
        if (!event)
            return;
        // Bound anew but without BeginEdit, so the after handler does not get the record in edit.
        holder->Bind(cursor, recordNumber, true, record, oldRecord);
        CallbackRunTrigger(details, [&] { event(this, s, d, tableName, holder); });
    };
    m.OnError = [this](std::uint8_t type, TQUELDASessionManager& session, TQUELDASessionDatabase& database,
                       TQUELDABaseObject& cursorObject, std::int32_t recordNumber, std::uint8_t* record,
                       const std::exception& error, std::uint8_t& response) {
        // The answer when no handler is set for the operation or the object is no TQUELDACursor.
        data::TDataAction action = data::daFail;
        auto* cursor = dynamic_cast<TQUELDACursor*>(&cursorObject);
        const TQUELDAEngineEvents& e = FEvents;
        if (cursor != nullptr && (e.OnInsertError || e.OnUpdateError || e.OnDeleteError)) {
            TQUELDASession* s = CallbackSession(session);
            TQUELDADatabase* d = CallbackDatabase(session, database);
            // These type numbers differ from the trigger's: delete is 3 here, and 2 or anything
            // above 3 has no event and ends as daFail.
            const TErrorEvent* event = type == 0 ? &e.OnInsertError
                                       : type == 1 ? &e.OnUpdateError
                                       : type == 3 ? &e.OnDeleteError
                                                   : nullptr;
            if (event != nullptr && *event) {
                kvx::components::TQUELDARecord* holder = CallbackRecord(*cursor, true);
                if (!holder->IsEditing()) {
                    // This hook brings no old buffer, so the same one serves as new and old
                    // record.
                    holder->Bind(cursor, recordNumber, true, record, record);
                    holder->BeginEdit();
                }
                (*event)(this, s, d, FromEngine(cursor->TableName()), holder, error, action);
            }
        }
        response = static_cast<std::uint8_t>(action);
        // Only a retry leaves the edit open for the next before-trigger. The lookup passes false,
        // so no record is made just to be tested.
        if (action != data::daRetry && cursor != nullptr)
            if (kvx::components::TQUELDARecord* holder = CallbackRecord(*cursor, false); holder != nullptr && holder->IsEditing())
                holder->FinishEdit();
    };
    // Without a record event the hooks above return at once: the engine
    // need not tell them of each record (a result's rows go in by blocks).
    m.OnRecordHooksWanted = [this] {
        // Has to name each event that OnTrigger and OnError serve; with one left out, the engine
        // could skip the hooks although its handler is set.
        const TQUELDAEngineEvents& e = FEvents;
        return e.BeforeInsertTrigger || e.AfterInsertTrigger || e.BeforeUpdateTrigger || e.AfterUpdateTrigger ||
               e.BeforeDeleteTrigger || e.AfterDeleteTrigger || e.OnInsertError || e.OnUpdateError ||
               e.OnDeleteError;
    };
    m.OnGetCustomFunctions = [this](std::vector<std::unique_ptr<TQUELDAFunctionDefinition>>& definitions) {
        // Replaces the engine's list as a whole rather than adding to it.
        definitions = FFunctions->GetFunctionDefinitions();
    };
    m.ServerHooks.OnServerProcedure = [this](TQUELDASessionManager& session, const std::string& procedureName,
                                             const TQUELDAParameterBlock& in, TQUELDAParameterBlock& out) {
        // Cleared first, so that without a handler, or when one throws, the caller gets an empty
        // block and no leftovers.
        out = TQUELDAParameterBlock{};
        if (!FEvents.OnServerProcedure)
            return;
        TQUELDASession* s = CallbackSession(session);
        ParamsFromParameterBlock(s->RemoteParams(), in);
        FEvents.OnServerProcedure(this, s, FromEngine(procedureName));
        // Read from the same collection that received the input, so input parameters the handler
        // leaves in place go back along with its results.
        out = ParamsToParameterBlock(s->RemoteParams());
    };
}
