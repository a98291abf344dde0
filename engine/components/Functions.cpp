// Engine components: custom function declarations and their engine form.
#include "engine/components/Functions.h"

#include "engine/components/ComponentHelpers.h"
#include "engine/components/Engine.h"
#include "platform/data/DBError.h"
#include "platform/rtl/Win1252.h"

using namespace data;

namespace {

// Keeps function declarations and turns them into definitions for the engine. Setters and Assign
// call CheckFunctionsChangeable before they write, so a refused change leaves the data as it was.
// Functions that share a name act as one: Ref caches a pointer to the first of them, and the
// result type is read and written there. Update in the collection drops these cached pointers,
// because a rename can change which function is first. GetFunctionDefinitions reads the finished
// list and raises an error when a type is missing or there are too many parameters.
constexpr std::uint8_t kFunctionBlobType = 3;
constexpr std::size_t kFunctionMaxParams = 64;
constexpr std::size_t kFunctionMaxName = 128;

// The engine type and sub-type of a declared type; BLOB types are the
// engine's BLOB type whatever the packing table gives.
void FunctionEngineType(TFieldType type, std::uint8_t& dataType, std::uint8_t& subType)
{
    PackFieldType(type, dataType, subType);
    // Must come after PackFieldType, which writes dataType too. Only the type is replaced; the
    // sub-type from the packing table stays.
    if (IsBlobType(type))
        dataType = kFunctionBlobType;
}

} // namespace

namespace kvx::components {
void CheckFunctionsChangeable()
{
    // Without an engine instance nothing can be active, so the change is allowed.
    if (TQUELDAEngineInstance* instance = GetEngineInstance())
        instance->CheckInactive();
}
} // namespace kvx::components

using kvx::components::CheckFunctionsChangeable;

// ---- parameters ------------------------------------------------------------------------

void TQUELDAFunctionParam::SetDataType(TFieldType value)
{
    // Setting the value already held returns before the check, so it raises no error even while
    // the engine is active.
    if (value == FDataType)
        return;
    CheckFunctionsChangeable();
    FDataType = value;
    Changed(false);
}

void TQUELDAFunctionParam::Assign(TPersistent* source)
{
    if (auto* p = dynamic_cast<TQUELDAFunctionParam*>(source)) {
        CheckFunctionsChangeable();
        FDataType = p->FDataType;
        Changed(false);
        return;
    }
    TCollectionItem::Assign(source);
}

TQUELDAFunctionParam* TQUELDAFunctionParams::CreateFunctionParam(TFieldType dataType)
{
    CheckFunctionsChangeable();
    // The cast holds because CreateItem of this collection makes TQUELDAFunctionParam items.
    auto* p = static_cast<TQUELDAFunctionParam*>(Add());
    p->SetDataType(dataType);
    return p;
}

bool TQUELDAFunctionParams::IsEqual(const TQUELDAFunctionParams& other) const
{
    // Comparing the counts first keeps the index valid for both lists in the loop.
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->DataType() != other.Items(i)->DataType())
            return false;
    return true;
}

void TQUELDAFunctionParams::Assign(TPersistent* source)
{
    CheckFunctionsChangeable();
    TCollection::Assign(source);
}

// ---- functions -------------------------------------------------------------------------

TQUELDAFunction::TQUELDAFunction(TCollection* collection)
    : TCollectionItem(collection), FFunctionParams(std::make_unique<TQUELDAFunctionParams>(this))
{
}

TQUELDAFunction::~TQUELDAFunction() = default;

// Finds the function that holds the result type for this name and caches it until ClearRef. An
// unnamed function, or one outside a TQUELDAFunctions collection, refers to itself, so the result
// is never null. The pointer is not owned.
TQUELDAFunction* TQUELDAFunction::Ref()
{
    if (FFunctionRef == nullptr) {
        auto* owner = dynamic_cast<TQUELDAFunctions*>(Collection());
        // FindFunction compares through Name(), which reads FName directly; going through Ref
        // there would recurse without end.
        FFunctionRef = owner != nullptr && !FName.empty() ? owner->FindFunction(FName) : nullptr;
        if (FFunctionRef == nullptr)
            FFunctionRef = this;
    }
    return FFunctionRef;
}

const TQUELDAFunction* TQUELDAFunction::Ref() const
{
    return const_cast<TQUELDAFunction*>(this)->Ref();
}

const std::string& TQUELDAFunction::Name() const
{
    return FName;
}

void TQUELDAFunction::SetName(const std::string& value)
{
    if (value == FName)
        return;
    CheckFunctionsChangeable();
    FName = value;
    Changed(true);
}

TFieldType TQUELDAFunction::ResultType() const
{
    return Ref()->FResultType;
}

void TQUELDAFunction::SetResultType(TFieldType value)
{
    // The type is stored in the first function of the name. With two functions "F", setting the
    // type on the second changes the first, and both then report it.
    TQUELDAFunction* target = Ref();
    if (value == target->FResultType)
        return;
    CheckFunctionsChangeable();
    target->FResultType = value;
    Changed(false);
}

void TQUELDAFunction::SetParams(const TQUELDAFunctionParams& value)
{
    CheckFunctionsChangeable();
    FFunctionParams->Assign(const_cast<TQUELDAFunctionParams*>(&value));
}

void TQUELDAFunction::Assign(TPersistent* source)
{
    if (auto* f = dynamic_cast<TQUELDAFunction*>(source)) {
        CheckFunctionsChangeable();
        // Takes the source's resolved type, not its raw field, because a later duplicate keeps its
        // type in the first function of its name.
        FResultType = f->ResultType();
        FName = f->FName;
        FFunctionParams->Assign(f->FFunctionParams.get());
        Changed(true);
        return;
    }
    TCollectionItem::Assign(source);
}

std::string TQUELDAFunction::GetDisplayName() const
{
    return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

// ---- the collection ----------------------------------------------------------------------

TQUELDAFunction* TQUELDAFunctions::Items(int index) const
{
    auto* item = static_cast<TQUELDAFunction*>(TCollection::Items(index));
    // Unnamed functions are not looked up, otherwise all of them would collapse into the first
    // unnamed one.
    if (item->Name().empty())
        return item;
    TQUELDAFunction* first = FindFunction(item->Name());
    return first != nullptr ? first : item;
}

TQUELDAFunction* TQUELDAFunctions::CreateFunction(TFieldType resultType, const std::string& functionName)
{
    CheckFunctionsChangeable();
    auto* f = static_cast<TQUELDAFunction*>(Add());
    // The name goes first: SetResultType finds its target by name, so a repeated name updates the
    // first function's type instead of this item's own field.
    f->SetName(functionName);
    f->SetResultType(resultType);
    return f;
}

// Returns the first match in list order, or null. Both names are compared in the engine's encoding
// and without regard to case, so "Total" finds "TOTAL".
TQUELDAFunction* TQUELDAFunctions::FindFunction(std::string_view name) const
{
    const std::string wanted = kvx::components::ToEngine(name);
    for (int i = 0; i < Count(); ++i) {
        auto* f = static_cast<TQUELDAFunction*>(TCollection::Items(i));
        if (rtl::SameText(kvx::components::ToEngine(f->Name()), wanted))
            return f;
    }
    return nullptr;
}

TQUELDAFunction* TQUELDAFunctions::FunctionByName(std::string_view name) const
{
    TQUELDAFunction* f = FindFunction(name);
    if (f == nullptr)
        DatabaseErrorFmt("Function '%s' not found", {std::string(name)},
                         dynamic_cast<TComponent*>(const_cast<TQUELDAFunctions*>(this)->GetOwner()));
    return f;
}

bool TQUELDAFunctions::IsEqual(const TQUELDAFunctions& other) const
{
    if (Count() != other.Count())
        return false;
    for (int i = 0; i < Count(); ++i) {
        // Uses the base Items so that each stored entry is compared by its own name, without the
        // same-name substitution of Items here.
        auto* a = static_cast<TQUELDAFunction*>(TCollection::Items(i));
        auto* b = static_cast<TQUELDAFunction*>(other.TCollection::Items(i));
        if (a->Name() != b->Name() || a->ResultType() != b->ResultType())
            return false;
    }
    return true;
}

void TQUELDAFunctions::Assign(TPersistent* source)
{
    CheckFunctionsChangeable();
    TCollection::Assign(source);
}

// Clears every item's reference, whichever item changed. If two functions are named "F" and the
// first is renamed, the second must stop pointing to it and become its own reference.
void TQUELDAFunctions::Update(TCollectionItem*)
{
    for (int i = 0; i < Count(); ++i)
        static_cast<TQUELDAFunction*>(TCollection::Items(i))->ClearRef();
}

std::vector<std::unique_ptr<TQUELDAFunctionDefinition>> TQUELDAFunctions::GetFunctionDefinitions() const
{
    std::vector<std::unique_ptr<TQUELDAFunctionDefinition>> out;
    for (int i = 0; i < Count(); ++i) {
        // Items applies the same-name rule, so a repeated name yields the first function's
        // definition again, parameters included.
        const TQUELDAFunction* f = Items(i);
        auto def = std::make_unique<TQUELDAFunctionDefinition>();
        def->FunctionName = kvx::components::ToEngine(f->Name()).substr(0, kFunctionMaxName);
        FunctionEngineType(f->ResultType(), def->ResultType, def->ResultSubType);
        if (def->ResultType == 0)
            DatabaseErrorFmt("No function result type for function '%s'", {f->Name()});
        const TQUELDAFunctionParams& params = f->Params();
        // Checked before the slots are filled, so the index p stays below 64 and the count fits
        // its 8-bit field.
        if (static_cast<std::size_t>(params.Count()) > kFunctionMaxParams)
            DatabaseErrorFmt("Too many parameters for function '%s'", {f->Name()});
        def->ParamCount = static_cast<std::uint8_t>(params.Count());
        for (int p = 0; p < params.Count(); ++p) {
            auto& slot = def->ParamDefinitions[static_cast<std::size_t>(p)];
            FunctionEngineType(params.Items(p)->DataType(), slot[0], slot[1]);
            if (slot[0] == 0)
                DatabaseErrorFmt("Function parameter data type missing for function '%s'", {f->Name()});
        }
        out.push_back(std::move(def));
    }
    return out;
}
