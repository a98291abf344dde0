// Engine components: the declarations of custom SQL functions. The engine
// instance and every engine component share one collection of functions,
// each with a name, a result type and one data type per argument; the
// engine reads them as function definitions when it starts. Declarations
// change only while the engine is inactive ("Cannot perform this operation
// when the engine is active").
#pragma once

#include "engine/foundation/manager/Functions.h"
#include "platform/data/Component.h"
#include "platform/data/FieldTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TQUELDAFunction;

class TQUELDAFunctionParam : public data::TCollectionItem {
public:
    explicit TQUELDAFunctionParam(data::TCollection* collection) : TCollectionItem(collection) {}
    data::TFieldType DataType() const { return FDataType; }
    void SetDataType(data::TFieldType value);
    void Assign(data::TPersistent* source) override;

private:
    data::TFieldType FDataType = data::ftUnknown;
};

class TQUELDAFunctionParams : public data::TCollection {
public:
    explicit TQUELDAFunctionParams(TQUELDAFunction* owner) : TCollection(nullptr), FFunction(owner) {}
    TQUELDAFunctionParam* Items(int index) const { return static_cast<TQUELDAFunctionParam*>(TCollection::Items(index)); }
    TQUELDAFunctionParam* CreateFunctionParam(data::TFieldType dataType);
    // Same count and the same data types in order.
    bool IsEqual(const TQUELDAFunctionParams& other) const;
    void Assign(data::TPersistent* source) override;

    TQUELDAFunction* Function() const { return FFunction; }

protected:
    data::TCollectionItem* CreateItem() override { return new TQUELDAFunctionParam(this); }

private:
    TQUELDAFunction* FFunction;
};

class TQUELDAFunction : public data::TCollectionItem {
public:
    explicit TQUELDAFunction(data::TCollection* collection);
    ~TQUELDAFunction() override;

    // Name and result type act on the first function of the same name.
    const std::string& Name() const;
    void SetName(const std::string& value);
    data::TFieldType ResultType() const;
    void SetResultType(data::TFieldType value);
    TQUELDAFunctionParams& Params() { return *FFunctionParams; }
    const TQUELDAFunctionParams& Params() const { return *FFunctionParams; }
    void SetParams(const TQUELDAFunctionParams& value);
    void Assign(data::TPersistent* source) override;
    std::string GetDisplayName() const override;
    void ClearRef() { FFunctionRef = nullptr; }

private:
    const TQUELDAFunction* Ref() const;
    TQUELDAFunction* Ref();

    mutable TQUELDAFunction* FFunctionRef = nullptr;
    std::string FName;
    data::TFieldType FResultType = data::ftUnknown;
    std::unique_ptr<TQUELDAFunctionParams> FFunctionParams;
};

class TQUELDAFunctions : public data::TCollection {
public:
    explicit TQUELDAFunctions(data::TPersistent* owner = nullptr) : TCollection(owner) {}
    // The item at index after the reference rule.
    TQUELDAFunction* Items(int index) const;
    TQUELDAFunction* CreateFunction(data::TFieldType resultType, const std::string& functionName);
    TQUELDAFunction* FindFunction(std::string_view name) const;
    // "Function '%s' not found".
    TQUELDAFunction* FunctionByName(std::string_view name) const;
    // Same count; pairwise names equal in exact case and the same result type.
    bool IsEqual(const TQUELDAFunctions& other) const;
    void Assign(data::TPersistent* source) override;
    // One definition per function, in order. "No function result type for
    // function '%s'", "Function parameter data type missing for function
    // '%s'", and "Too many parameters for function '%s'" over 64.
    std::vector<std::unique_ptr<TQUELDAFunctionDefinition>> GetFunctionDefinitions() const;

protected:
    data::TCollectionItem* CreateItem() override { return new TQUELDAFunction(this); }
    void Update(data::TCollectionItem* item) override;
};

namespace kvx::components {
// Refuses a change of declarations while the engine is active.
void CheckFunctionsChangeable();
} // namespace kvx::components
