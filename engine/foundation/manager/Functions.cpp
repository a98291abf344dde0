// Custom SQL function registry.
#include "engine/foundation/manager/Functions.h"

#include "platform/rtl/Win1252.h"

void TQUELDAFunctionRegistry::LoadFunctionDefinitions(const TQUELDAGetCustomFunctionsEvent& onGetCustomFunctions)
{
    // Destroys the earlier definitions, so pointers handed out by the lookups must not be kept
    // across a reload.
    FDefinitions.clear();
    if (!onGetCustomFunctions)
        return;
    onGetCustomFunctions(FDefinitions);
    // Keeps the first entries. Null entries still count here, as they are removed only at the end.
    if (FDefinitions.size() > QUELDAMaxFunctionDefinitions)
        FDefinitions.resize(QUELDAMaxFunctionDefinitions);
    for (auto& d : FDefinitions) {
        if (d && d->FunctionName.size() > 128)
            d->FunctionName.resize(128);
        // ParamDefinitions has 64 pairs, so a larger count would lead readers past its end.
        if (d && d->ParamCount > 64)
            d->ParamCount = 64;
    }
    // The lookup by name dereferences each entry without a test, so no null may remain.
    std::erase(FDefinitions, nullptr);
}

void TQUELDAFunctionRegistry::FreeFunctionDefinitions()
{
    FDefinitions.clear();
}

const TQUELDAFunctionDefinition* TQUELDAFunctionRegistry::GetFunctionDefinitionByPos(std::uint16_t functionIndex) const
{
    // Positions start at 1: position 1 is element 0, and 0 is rejected before the subtraction.
    if (functionIndex < 1 || functionIndex > FDefinitions.size())
        return nullptr;
    return FDefinitions[functionIndex - 1].get();
}

const TQUELDAFunctionDefinition* TQUELDAFunctionRegistry::GetFunctionDefinitionByName(const std::string& name) const
{
    for (const auto& d : FDefinitions)
        if (rtl::SameText(d->FunctionName, name))
            return d.get();
    return nullptr;
}
