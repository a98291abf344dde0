// Engine components: the parameters of a query. The collection is the
// dataset framework's parameter list; on top of it come the scan of SQL
// text for ":name" parameters and the packing into the engine's parameter
// form (one field definition per parameter and one record with every
// value). Items of the same name stand for the first one: a name written
// twice in a statement is one value.
#pragma once
#include "engine/foundation/remote/WireCodec.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/tablefiles/FieldDefinitions.h"
#include "platform/data/Params.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the scan of a script stands: all 1-based, positions in the whole
// text. Line and column are those of the next statement's start; the "last"
// pair is where the statement just scanned began.
struct TQUELDAScanPosition {
    std::int32_t TextPos = 1;
    std::int32_t TextLine = 1;
    std::int32_t TextColumn = 1;
    std::int32_t LastTextLine = 1;
    std::int32_t LastTextColumn = 1;
    // Line and column of the first ":" without a name in the statement just
    // scanned (0 when there is none).
    std::int32_t NamelessLine = 0;
    std::int32_t NamelessColumn = 0;
};

// True when a statement text holds nothing but blanks and comments.
bool IsBlankStatement(std::string_view Text);

// The engine form of a parameter list, owned here so nothing is leaked on
// an error: definitions, the record and the BLOB blocks the record's
// handles name.
struct TQUELDAPackedParams {
    std::vector<TQUELDAFieldDefinition> Definitions;
    std::vector<const TQUELDAFieldDefinition*> Pointers;
    std::vector<std::uint8_t> Record;
    std::vector<std::string> BlobBlocks;

    std::uint16_t Count() const { return static_cast<std::uint16_t>(Definitions.size()); }
    TQUELDAParameterRecord Values() const { return {Record, BlobBlocks}; }
};

class TQUELDAParams : public data::TParams {
public:
    explicit TQUELDAParams(data::TPersistent* owner = nullptr) : data::TParams(owner) {}

    // The item at Index after the reference rule: the first item of the same
    // name (case-insensitive); an unnamed item stands for itself.
    data::TParam* Items(int index) const;
    data::TParam* operator[](int index) const { return Items(index); }

    // Reads one statement of Text from Position on and returns it with every
    // parameter replaced by "?". With CreateParams the list is cleared first
    // and one item is added per named occurrence (its type from a "::type"
    // suffix). The statement ends at ";" (not copied; blanks and comments
    // after it are). Line breaks are counted everywhere, so Position keeps
    // the line and column of the whole text.
    std::string ScanStatementParams(std::string_view Text, TQUELDAScanPosition& Position, bool CreateParams);

    // The engine form of every parameter, in list order. Raises
    // EDatabaseError "No parameter type for parameter '%s'" for a parameter
    // without an engine type, the framework's type errors for one it cannot
    // hold, and refuses more than 1,024 parameters or more than 65,535
    // bytes of values before anything is packed.
    TQUELDAPackedParams GetParamDefinitions() const;
    // The same into `packed`, which is filled anew; its storage is reused,
    // so a statement executed row after row does not allocate its
    // definitions, record and blocks again. On an error `packed` holds
    // nothing to use.
    void PackParamDefinitions(TQUELDAPackedParams& packed) const;

    // Rebuilds the list from the engine form: one parameter per definition,
    // named after it, typed by the engine-to-dataset mapping, its value read
    // from the record when the null byte is set (a BLOB by its length and
    // 1-based handle into Values.BlobBlocks). Every offset, size, length and
    // handle is checked against the record and the blocks first: a bad one
    // raises EDatabaseError "Invalid parameter data for parameter '%s'" and
    // the list stays as it was.
    void SetParamsFromDefinitions(std::uint16_t Count, std::span<const TQUELDAFieldDefinition* const> Definitions,
                                  const TQUELDAParameterRecord& Values);

private:
    // Finds the references and the engine names again when the list's
    // layout changed.
    void RefreshReferences() const;

    // The position each item refers to, found by name once per layout of
    // the list (its items, their order and names), not on every access;
    // and the name each item's definition carries (the referenced item's,
    // in the engine's form), converted once per layout, not once per row.
    mutable std::vector<int> FReferences;
    mutable std::vector<std::string> FEngineNames;
    mutable std::uint64_t FReferencesLayout = ~std::uint64_t{0};
    // The packing's scratch: each item, its engine text and its size.
    mutable std::vector<const data::TParam*> FPackItems;
    mutable std::vector<std::string> FPackTexts;
    mutable std::vector<std::uint16_t> FPackSizes;
};

// The parameter block of a server procedure call (the wire's form: 768-byte
// definition images, one record, the BLOB blocks) and back. Loading clears
// the list first, so it then holds exactly the block's parameters; an empty
// block leaves it empty.
void ParamsFromParameterBlock(TQUELDAParams& Params, const TQUELDAParameterBlock& Block);
TQUELDAParameterBlock ParamsToParameterBlock(const TQUELDAParams& Params);

// The field type a "::" type name gives (ignoring case); ftUnknown for any
// other name.
data::TFieldType ParamTypeFromName(std::string_view TypeName);
