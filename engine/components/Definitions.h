// Engine components: the field and index definitions of a table component.
// Beside the dataset's own definitions they carry what the engine stores per
// field (default, minimum and maximum value, description, character case,
// compression) and per index (descending fields, key compression, key
// statistics). The table fills them when it reads a table's structure and
// packs them when it creates one.
#pragma once

#include "engine/components/ComponentHelpers.h"
#include "platform/data/DefCollection.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <string>
#include <string_view>

class TQUELDAFieldDefs;
class TQUELDAIndexDefs;

enum TIndexCompression : std::uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

class TQUELDAFieldDef : public data::TNamedItem {
public:
    explicit TQUELDAFieldDef(TQUELDAFieldDefs* owner);

    int FieldNo() const { return FFieldNo; }
    void SetFieldNo(int v) { FFieldNo = v; }
    int Size() const { return FSize; }
    // A size the type does not take raises "Ungültige Feldgröße" and the
    // old size stays.
    void SetSize(int v);
    data::TFieldType DataType() const { return FDataType; }
    // Stores the type and its default size (strings 20, bytes 16, BCD 4 ...).
    void SetDataType(data::TFieldType v);
    data::TFieldAttributes Attributes() const { return FAttributes; }
    void SetAttributes(data::TFieldAttributes v);
    bool Required() const { return FAttributes.Contains(data::faRequired); }
    void SetRequired(bool v);
    std::string DefaultValue, MinValue, MaxValue, Description;
    std::uint8_t CharCase = fcNoChange;
    std::uint8_t Compression = 0;

    void Assign(data::TPersistent* source) override;
    void AssignTo(data::TPersistent* dest) override;

private:
    int FFieldNo = 0;
    int FSize = 0;
    data::TFieldType FDataType = data::ftUnknown;
    data::TFieldAttributes FAttributes;
};

class TQUELDAFieldDefs : public data::TDefCollection {
public:
    explicit TQUELDAFieldDefs(data::TDataSet* dataSet);
    TQUELDAFieldDef* Items(int i) const { return static_cast<TQUELDAFieldDef*>(TCollection::Items(i)); }
    TQUELDAFieldDef* operator[](int i) const { return Items(i); }
    TQUELDAFieldDef* AddFieldDef() { return static_cast<TQUELDAFieldDef*>(TCollection::Add()); }
    // An empty name raises "Feldname fehlt".
    TQUELDAFieldDef* Add(const std::string& name, data::TFieldType type, int size = 0, bool required = false,
                         const std::string& defaultValue = {}, const std::string& minValue = {},
                         const std::string& maxValue = {}, const std::string& description = {},
                         std::uint8_t charCase = fcNoChange, std::uint8_t compression = 0, int fieldNo = 0);
    // "Das Feld '%s' wurde nicht gefunden".
    TQUELDAFieldDef* Find(std::string_view name) const;

protected:
    data::TCollectionItem* CreateItem() override { return new TQUELDAFieldDef(this); }
};

class TQUELDAIndexDef : public data::TNamedItem {
public:
    explicit TQUELDAIndexDef(TQUELDAIndexDefs* owner);

    // Empty for an expression index; FieldExpression always the text.
    std::string Fields() const { return FOptions.Contains(data::ixExpression) ? std::string() : FFields; }
    const std::string& FieldExpression() const { return FFields; }
    void SetFields(const std::string& v);
    const std::string& DescFields() const { return FDescFields; }
    // A non-empty value adds ixDescending.
    void SetDescFields(const std::string& v);
    data::TIndexOptions Options() const { return FOptions; }
    // ixDescending with empty DescFields makes DescFields the fields.
    void SetOptions(data::TIndexOptions v);
    TIndexCompression Compression = icNone;
    bool NoKeyStatistics = false;
    // An unnamed primary index shows "<Primary>".
    std::string GetDisplayName() const override;

private:
    std::string FFields, FDescFields;
    data::TIndexOptions FOptions;
};

class TQUELDAIndexDefs : public data::TDefCollection {
public:
    explicit TQUELDAIndexDefs(data::TDataSet* dataSet);
    TQUELDAIndexDef* Items(int i) const { return static_cast<TQUELDAIndexDef*>(TCollection::Items(i)); }
    TQUELDAIndexDef* operator[](int i) const { return Items(i); }
    // A name the collection holds raises "Doppelter Indexname '%s'".
    TQUELDAIndexDef* Add(const std::string& name, const std::string& fields, data::TIndexOptions options,
                         const std::string& descFields = {}, TIndexCompression compression = icNone,
                         bool noKeyStatistics = false);
    // "Index '%s' wurde nicht gefunden".
    TQUELDAIndexDef* Find(std::string_view name) const;
    // Exact fields first, then an index whose fields begin with them (up
    // to a ";"); never an expression index; null when none fits.
    TQUELDAIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // "Kein Index für die Felder '%s' vorhanden".
    TQUELDAIndexDef* FindIndexForFields(std::string_view fields);
    // Brings the definitions up to date from the table.
    void Update();

protected:
    data::TCollectionItem* CreateItem() override { return new TQUELDAIndexDef(this); }
};
