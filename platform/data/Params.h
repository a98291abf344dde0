// Dataset framework: parameters. A parameter has a name, a data type, a
// direction and a value (a variant: empty until bound, NULL after Clear);
// names compare under the case map. Providers and datasets pass values in
// and out through parameter collections.
#pragma once

#include "platform/data/Component.h"
#include "platform/data/DBError.h"
#include "platform/data/FieldTypes.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <string>
#include <string_view>

namespace data {

class TField;
class TParams;

class TParam : public TCollectionItem {
public:
    explicit TParam(TParams* params = nullptr);
    TParam(TParams* params, TParamType paramType);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    TFieldType DataType() const { return dataType_; }
    // Stores the type; a value that does not suit it is dropped (NULL).
    void SetDataType(TFieldType type);
    TParamType ParamType() const { return paramType_; }
    void SetParamType(TParamType t) { paramType_ = t; }
    // True once a value was given.
    bool Bound() const { return bound_; }
    void SetBound(bool v) { bound_ = v; }
    bool IsNull() const { return null_ || value_.IsClear(); }
    // NULL; the data type stays.
    void Clear();

    const rtl::Variant& Value() const { return value_; }
    // Bound := the value is not empty; NULL := empty or NULL; an unknown
    // data type is taken from the variant's type.
    void SetValue(const rtl::Variant& value);

    // Typed access: each setter stores its data type and the value; each
    // getter gives 0, false or "" for NULL. Texts are UTF-8 (AsString) or
    // 8-bit (AsAnsiString); AsString of a Boolean reads "Wahr" / "Falsch".
    std::string AsString() const;
    void SetAsString(const std::string& utf8);
    std::string AsAnsiString() const;
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t v);
    void SetAsSmallInt(std::int32_t v);
    void SetAsWord(std::int32_t v);
    std::int64_t AsLargeInt() const;
    void SetAsLargeInt(std::int64_t v);
    double AsFloat() const;
    void SetAsFloat(double v);
    rtl::Currency AsCurrency() const;
    void SetAsCurrency(rtl::Currency v);
    void SetAsBCD(rtl::Currency v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    rtl::TDateTime AsDateTime() const;
    void SetAsDateTime(rtl::TDateTime v);
    void SetAsDate(rtl::TDateTime v);
    void SetAsTime(rtl::TDateTime v);
    // 8-bit texts and bytes.
    void SetAsMemo(const std::string& utf8);
    void SetAsBlob(const std::string& bytes);

    // Data type, value (or NULL) and Bound from the field; the name too.
    void AssignField(TField* field);
    void AssignFieldValue(TField* field, const rtl::Variant& value);
    void Assign(TPersistent* source) override;
    void AssignTo(TPersistent* dest) override;
    std::string GetDisplayName() const override;

private:
    void SetTyped(TFieldType type, const rtl::Variant& value);

    std::string name_;
    TFieldType dataType_ = ftUnknown;
    TParamType paramType_ = ptUnknown;
    rtl::Variant value_;
    bool null_ = true;
    bool bound_ = false;
};

class TParams : public TCollection {
public:
    explicit TParams(TPersistent* owner = nullptr) : TCollection(owner) {}

    TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
    TParam* operator[](int index) const { return Items(index); }
    TParam* AddParam(TParam* param);
    void RemoveParam(TParam* param);
    TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType = ptUnknown);
    // First parameter of that name (case-insensitive), or null.
    TParam* FindParam(std::string_view name) const;
    // The same; none raises "Parameter '%s' nicht gefunden" for the owner.
    TParam* ParamByName(std::string_view name) const;
    // Names separated by ";" read and write an array of values.
    rtl::Variant ParamValues(std::string_view names) const;
    void SetParamValues(std::string_view names, const rtl::Variant& value);
    // Each parameter of `source` whose name is found here is assigned to it.
    void AssignValues(const TParams& source);
    // Same count and, pairwise, the same name (exact case), type, value,
    // NULL state and Bound.
    bool IsEqual(const TParams& other) const;
    void GetParamList(std::vector<TParam*>& list, std::string_view names) const;

protected:
    TCollectionItem* CreateItem() override { return new TParam(this); }
};

// The field type a variant's type stands for (ftUnknown for none).
TFieldType VarTypeToDataType(rtl::VarType type);

} // namespace data
