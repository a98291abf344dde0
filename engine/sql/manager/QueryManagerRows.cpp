// Query manager: the value suppliers over the source rows and the result
// rows, the condition wrappers, the walk over the joined source rows, and
// the writers of a result row: plain and aggregated columns, computed
// columns, the folding of a row into its group, averages and running sums.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/values/ValueConvert.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/filters/FilterLink.h"
#include "engine/storage/filters/RecordCondition.h"
#include "engine/storage/records/RecordWrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <typeinfo>

namespace {

// The most bytes of one value that PutValue copies. PlainColumns tests field sizes against the
// same figure when it lets a column bypass PutValue, so both paths depend on it together.
constexpr std::size_t kRowsWorkBufferSize = 512;

// Takes an evaluated tree as a condition: NULL counts as not true, so a row whose condition comes
// out unknown is dropped. Either of the first two value bytes being set means true.
bool RowsIsTrue(const TQUELDAExprToken& tree)
{
    return !tree.FIsNull && (tree.Value()[0] | tree.Value()[1]) != 0;
}

// The source table of a column token, asked for every column of every row
// a condition tests: a statement's own table is told by its exact type, a
// cast searches the hierarchy only for other sources.
TQUELDASourceTable* RowsSourceTableOf(TQUELDABaseObject* source)
{
    // The null test has to come first: typeid on a dereferenced null pointer throws.
    if (source != nullptr && typeid(*source) == typeid(TQUELDASourceTable))
        return static_cast<TQUELDASourceTable*>(source);
    // Gives null both for a null source and for one that is no source table; the caller must test
    // for it.
    return dynamic_cast<TQUELDASourceTable*>(source);
}

// A FLOAT zero goes into a result row without its sign: DISTINCT, UNION,
// INTERSECT and EXCEPT compare rows by their bytes, and take 0.0 and -0.0
// as one value then, as GROUP BY and "=" do; the zero shows as 0.
void RowsUnsignZero(std::uint8_t DataType, std::uint8_t* Value)
{
    // Other types pass untouched, so callers can run this on each value without looking at its
    // type first.
    if (DataType != QUELDA_TYPE_FLOAT)
        return;
    // Copied out rather than read through a cast pointer, since a field's bytes need not be
    // aligned for a double.
    double number = 0;
    std::memcpy(&number, Value, sizeof number);
    // The comparison holds for 0.0 and -0.0 alike. The latter has its sign bit set, and clearing
    // all eight bytes leaves the one form of zero.
    if (number == 0.0)
        std::memset(Value, 0, sizeof number);
}

} // namespace

// --- Suppliers ------------------------------------------------------------------------------------------

void TQUELDASourceRowSupplier::GetFieldValue(const void*, TQUELDAExprToken& field)
{
    // The record argument goes unused: each column token names its own source table, so one
    // expression can mix columns of several joined tables, each read from the record its table
    // stands on.
    TQUELDASourceTable* table = RowsSourceTableOf(field.FDataSource);
    // A table before its first or past its last row has no current record to read; its columns are
    // NULL, which is what an outer join needs for a side without a match.
    if (!table || !table->FCursor || table->FEndOfTable || table->FBeginOfTable) {
        field.FIsNull = true;
        return;
    }
    table->FCursor->ExprLink().GetFieldValue(table->CurrentRecord(), field);
}

// Reads from the record buffer it is handed, not from the cursor's position, so a row can be
// tested while it is still being built. Without a cursor or a buffer the field is NULL.
void TQUELDAResultRowSupplier::GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field)
{
    TQUELDACursor* cursor = FQuery.ResultCursor();
    if (!cursor || !recordBuffer) {
        field.FIsNull = true;
        return;
    }
    TQUELDABaseObject* source = field.FDataSource;
    // The source is taken off the token only for this call and put back after it, so the same
    // token still leads to its source table when it is next evaluated over source rows.
    field.FDataSource = nullptr;
    cursor->ExprLink().GetFieldValue(recordBuffer, field);
    field.FDataSource = source;
}

// --- Conditions and expressions ----------------------------------------------------------------------

bool TQUELDAQueryManager::EvaluateScanCondition()
{
    // No condition lets the row pass. Otherwise the tree is evaluated in place: its value is
    // overwritten on each call, and RowsIsTrue reads it straight afterwards.
    if (!FScanExpressionTokens)
        return true;
    EvaluateExpression(*FScanExpressionTokens, nullptr, static_cast<std::uint32_t>(FLocaleID), &FSourceRowSupplier);
    return RowsIsTrue(*FScanExpressionTokens);
}

// The second condition on source rows, kept in a tree of its own. A row has to pass both, and
// callers ask for this one only after the first has held.
bool TQUELDAQueryManager::EvaluateTempScanCondition()
{
    if (!FTempScanExpressionTokens)
        return true;
    EvaluateExpression(*FTempScanExpressionTokens, nullptr, static_cast<std::uint32_t>(FLocaleID),
                       &FSourceRowSupplier);
    return RowsIsTrue(*FTempScanExpressionTokens);
}

// Decides whether the current row meets both conditions. The master table may have run the test
// from SetMasterScanTest already while it moved; its verdict then stands, and the trees are
// evaluated only for a row still untested.
bool TQUELDAQueryManager::SourceRowPassesScan()
{
    if (const TQUELDASourceTable* master = MasterSourceTable()) {
        switch (master->ScanVerdict()) {
        case TQUELDAScanVerdict::Accepted:
            return true;
        case TQUELDAScanVerdict::Rejected:
            return false;
        case TQUELDAScanVerdict::Untested:
            break;
        }
    }
    return EvaluateScanCondition() && EvaluateTempScanCondition();
}

// Prepares the master table for a walk, or with On false takes the preparation back: the read-once
// hint on its cursor and the test of its records, in a fast form where the conditions allow one.
void TQUELDAQueryManager::SetMasterScanTest(bool On)
{
    // The old record conditions go before any return below, so MasterRecordPassesScan cannot use
    // ones that were built from other trees or for another cursor.
    FScanRecordTests = false;
    FScanRecordCondition.reset();
    FTempScanRecordCondition.reset();
    TQUELDASourceTable* master = MasterSourceTable();
    if (master == nullptr)
        return;
    // A joined SELECT reads each record of its driving table's view once,
    // front to back, between the lookups of the tables joined to it: a miss
    // of the driving cursor takes its read-ahead through the scan area, and
    // the cache keeps the records and pages it holds for those lookups.
    if (master->FCursor != nullptr)
        master->FCursor->SetWalkingOnce(On && FJoinedResult && FQueryType == qtSelect);
    // A condition without columns has the same outcome for each row; FirstSourceRow settles it
    // once, so it gives no reason to test records.
    const auto readsRow = [](const ExprTreePtr& tokens) { return tokens && ExpressionHasFields(tokens.get()); };
    // The test runs while the master alone is being positioned. With a second table or a join, a
    // condition could refer to columns whose table does not yet stand on the matching row.
    if (!On || FSourceTables.Count() != 1 || !master->FJoins.empty() ||
        !(readsRow(FScanExpressionTokens) || readsRow(FTempScanExpressionTokens))) {
        // Clears a test left by an earlier walk, so that SourceRowPassesScan does not rely on it.
        master->SetScanTest(nullptr);
        return;
    }
    // The common shapes are answered from the record's bytes; the
    // constants (parameters too) hold their values for the walk.
    if (master->FCursor != nullptr) {
        TQUELDACursorExprLink& link = master->FCursor->ExprLink();
        // Lets the builder accept columns of the master only, since the built condition is given
        // nothing but the master's record bytes.
        const auto ownColumn = [master](const TQUELDAExprToken& column) {
            return column.FDataSource == static_cast<const TQUELDABaseObject*>(master);
        };
        // Reports success for a condition that is absent, as there is nothing to build, and
        // failure only where a tree exists but has no record form.
        const auto build = [&](const ExprTreePtr& tokens, std::unique_ptr<TQUELDARecordCondition>& into) {
            if (tokens)
                into = TQUELDARecordCondition::Build(*tokens, link, ownColumn);
            return !tokens || into != nullptr;
        };
        const bool scanBuilt = build(FScanExpressionTokens, FScanRecordCondition);
        const bool tempBuilt = build(FTempScanExpressionTokens, FTempScanRecordCondition);
        // The fast path needs both conditions covered. If one tree could not be built, its empty
        // pointer would look like an absent condition in MasterRecordPassesScan and would let rows
        // through.
        FScanRecordTests = scanBuilt && tempBuilt;
    }
    // The test holds plain pointers to this query and the master table, so it must be replaced or
    // cleared before either of them goes. It is set even when no record form was built, and then
    // evaluates the trees.
    master->SetScanTest([this, master] { return MasterRecordPassesScan(*master); });
}

// Tests the master's current record in up to two stages: the record conditions first, then the
// full trees where those give no answer. Both ways have to agree, since which one runs depends
// only on the shape of the condition and the record.
bool TQUELDAQueryManager::MasterRecordPassesScan(const TQUELDASourceTable& Master)
{
    if (FScanRecordTests && !Master.FEndOfTable && !Master.FBeginOfTable) {
        const std::uint8_t* record = Master.CurrentRecord();
        const auto locale = static_cast<std::uint32_t>(FLocaleID);
        // The result has three states: true, false, or empty when the bytes cannot decide. An
        // absent condition counts as true.
        const std::optional<bool> scan =
            FScanRecordCondition ? FScanRecordCondition->Holds(record, locale) : std::optional<bool>(true);
        // One definite false settles the row, whatever the second condition would say.
        if (scan && !*scan)
            return false;
        // The second condition can settle the row only if the first is known to hold. For example,
        // with the first true and the second empty, control falls through and both trees are
        // evaluated from the start.
        if (scan) {
            const std::optional<bool> temp =
                FTempScanRecordCondition ? FTempScanRecordCondition->Holds(record, locale) : std::optional<bool>(true);
            if (temp)
                return *temp;
        }
    }
    return EvaluateScanCondition() && EvaluateTempScanCondition();
}

// Works on a row of the result, not of the sources, so the columns it refers to must already hold
// their values in ResultRecord.
bool TQUELDAQueryManager::EvaluateHavingCondition(const std::uint8_t* ResultRecord)
{
    if (!FHavingExpressionTokens)
        return true;
    EvaluateExpression(*FHavingExpressionTokens, ResultRecord, static_cast<std::uint32_t>(FLocaleID),
                       &FResultRowSupplier);
    return RowsIsTrue(*FHavingExpressionTokens);
}

// Has no supplier of column values, so the tree must not contain columns.
void TQUELDAQueryManager::EvaluateConstantExpression(TQUELDAExprToken& Tree)
{
    EvaluateExpression(Tree, nullptr, static_cast<std::uint32_t>(FLocaleID), nullptr);
}

void TQUELDAQueryManager::EvaluateSourceExpression(TQUELDAExprToken& Tree)
{
    EvaluateExpression(Tree, nullptr, static_cast<std::uint32_t>(FLocaleID), &FSourceRowSupplier);
}

// The column values come from the given query's result row, while the locale is this query's own;
// one query can so evaluate an expression over another's result.
void TQUELDAQueryManager::EvaluateResultExpression(TQUELDAQueryManager& Query, const std::uint8_t* ResultRecord,
                                                   TQUELDAExprToken& Tree)
{
    EvaluateExpression(Tree, ResultRecord, static_cast<std::uint32_t>(FLocaleID), &Query.FResultRowSupplier);
}

// --- Source rows -----------------------------------------------------------------------------------------

bool TQUELDAQueryManager::FirstSourceRow()
{
    // Conditions without columns are tested once here, before any record is read: for WHERE 1 = 0
    // the walk ends at once with no rows. Those with columns are left to the test of each row.
    if (FScanExpressionTokens && !ExpressionHasFields(FScanExpressionTokens.get()) && !EvaluateScanCondition())
        return false;
    if (FTempScanExpressionTokens && !ExpressionHasFields(FTempScanExpressionTokens.get()) &&
        !EvaluateTempScanCondition())
        return false;
    TQUELDASourceTable* master = MasterSourceTable();
    // False means there is no row to stand on, be it for lack of a master table or because its
    // read found none. The other moves below answer in the same way.
    return master && master->FirstRecordRead();
}

bool TQUELDAQueryManager::LastSourceRow()
{
    TQUELDASourceTable* master = MasterSourceTable();
    return master && master->LastRecordRead();
}

bool TQUELDAQueryManager::NextSourceRow()
{
    TQUELDASourceTable* master = MasterSourceTable();
    return master && master->NextRecordRead();
}

bool TQUELDAQueryManager::PriorSourceRow()
{
    TQUELDASourceTable* master = MasterSourceTable();
    return master && master->PriorRecordRead();
}

bool TQUELDAQueryManager::RefreshSourceRow()
{
    TQUELDASourceTable* master = MasterSourceTable();
    return master && master->RefreshRecordRead();
}

// --- Result rows ----------------------------------------------------------------------------------------

TQUELDARecordWriter& TQUELDAQueryManager::ResultWriter()
{
    // Made at first use and bound to the open result cursor, which must therefore exist by now.
    // CloseResultCursor drops the writer before the cursor it refers to.
    if (!FResultWriter) {
        FResultWriter = std::make_unique<TQUELDARecordWriter>(*FResultCursor);
        FResultWriter->Exclusive = true;
        // A statement's own result holds the rows' values as they are: an
        // auto-increment column's NULL (an outer join's missing side) stays
        // NULL, and a SELECT is no insert for the session's last value.
        FResultWriter->KeepAutoIncValues = FResultCursor->Temporary();
        // Its rows need no hash (none is compared unless merges ask for
        // it); a named result (INTO) is a table as any other, and verify
        // checks every record's.
        FResultWriter->HashEveryRecord = !FResultCursor->Temporary();
    }
    return *FResultWriter;
}

// Stores an evaluated value in a result field, converting it to the field's type where they
// differ. Returns false only when that conversion fails; the field is NULL then, so the row stays
// usable.
bool TQUELDAQueryManager::PutValue(std::uint8_t* Record, std::uint16_t FieldNum, const TQUELDAExprToken& Value)
{
    TQUELDACursor& cursor = *FResultCursor;
    TQUELDARecordWriter& writer = ResultWriter();
    const TQUELDAFieldDefinition& def = *cursor.GetFieldDefinition(FieldNum);
    if (Value.FIsNull) {
        writer.PutField(FieldNum, Record, nullptr);
        return true;
    }
    // A BLOB does not go through the work buffer, so the limit on copied bytes does not apply to
    // it. Text is measured up to its terminator, other data by its stated size, with a negative
    // size taken as zero.
    if (def.DataType == dtBlob) {
        const bool text = Value.FDataType == dtString || Value.FSubType == dstMemo;
        std::uint32_t size = 0;
        const auto length = static_cast<std::uint32_t>(
            text ? std::strlen(reinterpret_cast<const char*>(Value.Value())) : std::max(Value.FDataSize, 0));
        // The BLOB has to be open on this record before bytes can be put into it. It is not
        // released here; FlushSourceBlobs does that.
        cursor.OpenBlob(FieldNum, Record, TQUELDACursor::BlobModeReadWrite, false, false, size);
        cursor.PutBlob(FieldNum, Record, 0, Value.Value(), length, false);
        return true;
    }
    // At most 512 bytes of a value, with a text's terminator kept; the
    // buffer is the query's own, zero from the value's end to the field's.
    std::vector<std::uint8_t>& work = FPutValueWork;
    // Sized for the larger of the two needs: a field of 4 bytes still gets 513, one of 600 gets
    // 601. Conversion works in place, so the buffer must hold both the source value and the
    // converted one.
    work.resize(std::max<std::size_t>(kRowsWorkBufferSize + 1, def.DataSize + 1u));
    std::size_t copied = 0;
    // If either side is text, copying stops at the terminator or at the end of the value's buffer,
    // whichever comes first, so a missing terminator cannot lead the copy past the value.
    if (Value.FDataType == dtString || def.DataType == dtString) {
        copied = std::min<std::size_t>(strnlen(reinterpret_cast<const char*>(Value.Value()),
                                               static_cast<std::size_t>(std::max(Value.FValueBufferSize, 0))),
                                       kRowsWorkBufferSize);
    } else {
        copied = std::min<std::size_t>(static_cast<std::size_t>(std::max(Value.FValueBufferSize, 0)),
                                       kRowsWorkBufferSize);
    }
    std::memcpy(work.data(), Value.Value(), copied);
    // The buffer still holds the previous value, so the tail must be cleared. Five characters
    // going into a field of size 21 give copied = 5 and zeroEnd = 22: bytes 5 to 21 become zero.
    const std::size_t zeroEnd = std::min(work.size(), std::max<std::size_t>(copied + 1, def.DataSize + 1u));
    std::memset(work.data() + copied, 0, zeroEnd - copied);
    // A value of type dtNone is stored as it is, without conversion. For text the size passed on
    // counts the terminator, so "abc" is given as 4.
    if (Value.FDataType != def.DataType && Value.FDataType != dtNone) {
        const auto sourceSize = static_cast<std::uint16_t>(
            Value.FDataType == dtString ? std::strlen(reinterpret_cast<const char*>(work.data())) + 1
                                        : std::max(Value.FDataSize, 0));
        if (!ConvertFieldValue(Value.FDataType, sourceSize, Value.FDataDecimals, work.data(), def.DataDecimals,
                               def.DataSize, def.DataType)) {
            writer.PutField(FieldNum, Record, nullptr);
            return false;
        }
    }
    // The field's size includes the terminator: a text field of size 21 keeps at most 20
    // characters, and a longer text is cut here.
    if (def.DataType == dtString && def.DataSize > 0)
        work[def.DataSize - 1u] = 0;
    // Comes after the conversion, so that a zero which only became a FLOAT there loses its sign
    // too.
    RowsUnsignZero(def.DataType, work.data());
    writer.PutField(FieldNum, Record, work.data());
    return true;
}

// Writes a column's working cells back into the row. ReadCells is its mirror and must use the same
// fields, as AccumulateGroupRow reads, folds and writes the same row again and again.
void TQUELDAQueryManager::WriteCells(std::uint8_t* Record, const TQUELDAResultField& Column,
                                     const TQUELDAAggregateCells& Cells)
{
    TQUELDARecordWriter& writer = ResultWriter();
    auto put = [&](std::uint16_t fieldNum, const TQUELDAAggregateCell& cell) {
        // Field number 0 means the column has no such field in the result.
        if (fieldNum == 0)
            return;
        const TQUELDAFieldDefinition& def = *FResultCursor->GetFieldDefinition(fieldNum);
        if (cell.IsNull) {
            writer.PutField(fieldNum, Record, nullptr);
            return;
        }
        std::vector<std::uint8_t>& work = FPutValueWork;
        // One byte longer than the field, and the copy stops one short of the end: for a field of
        // 8 bytes the buffer has 9 and at most 8 are filled. A shorter value is followed by zeros.
        work.assign(std::max<std::size_t>(def.DataSize, 1) + 1, 0);
        std::memcpy(work.data(), cell.Value.data(), std::min(cell.Value.size(), work.size() - 1));
        if (def.DataType == dtString && def.DataSize > 0)
            work[def.DataSize - 1u] = 0;
        RowsUnsignZero(def.DataType, work.data());
        writer.PutField(fieldNum, Record, work.data());
    };
    put(Column.FResultNum, Cells.Result);
    // Averages and deviations cannot be folded from their result alone, so their count and sum
    // travel in fields of their own within the row.
    if (Column.FCalculationType == rcAvg || Column.FCalculationType == rcStdDev)
        put(Column.FCountNum, Cells.Count);
    if (Column.FCalculationType == rcStdDev || Column.FCalculationType == rcAvg)
        put(Column.FSumNum, Cells.Sum);
}

// Loads a column's cells from a row. Cells without a field in this column are left as they were,
// so the caller has to pass them in empty.
void TQUELDAQueryManager::ReadCells(const std::uint8_t* Record, const TQUELDAResultField& Column,
                                    TQUELDAAggregateCells& Cells)
{
    TQUELDARecordWriter& writer = ResultWriter();
    auto get = [&](std::uint16_t fieldNum, TQUELDAAggregateCell& cell) {
        if (fieldNum == 0)
            return;
        const TQUELDAFieldDefinition& def = *FResultCursor->GetFieldDefinition(fieldNum);
        cell.Value.assign(std::max<std::size_t>(def.DataSize, 1), 0);
        bool blank = true;
        writer.GetField(fieldNum, Record, cell.Value.data(), blank);
        cell.IsNull = blank;
        // Cuts a text cell to its characters: three characters in a field of 21 bytes give a cell
        // of 3 bytes. WriteCells puts the zeros back.
        if (def.DataType == dtString)
            cell.Value.resize(strnlen(reinterpret_cast<const char*>(cell.Value.data()), cell.Value.size()));
    };
    get(Column.FResultNum, Cells.Result);
    if (Column.FCalculationType == rcAvg || Column.FCalculationType == rcStdDev)
        get(Column.FCountNum, Cells.Count);
    if (Column.FCalculationType == rcStdDev || Column.FCalculationType == rcAvg)
        get(Column.FSumNum, Cells.Sum);
}

// Finds the result columns whose bytes can be copied straight from a source record. The list has
// one entry per result column at the same index; an entry whose Table is null sends FillResultRow
// the general way.
const std::vector<TQUELDAQueryManager::TQUELDAPlainColumn>& TQUELDAQueryManager::PlainColumns()
{
    // The list is rebuilt when the result cursor or the number of columns differs from those it
    // was made for.
    if (FPlainColumnsFor == FResultCursor && FPlainColumns.size() == static_cast<std::size_t>(FResultFields.Count()))
        return FPlainColumns;
    FPlainColumns.assign(static_cast<std::size_t>(FResultFields.Count()), {});
    FPlainColumnsFor = FResultCursor;
    // The list is already marked as built at this point, so an answer of no plain columns is
    // remembered as well and not worked out again for each row.
    if (!PlainColumnCopies || FResultCursor == nullptr || FResultCursor->HasExpressionFields())
        return FPlainColumns;
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *FResultFields[i];
        const TQUELDAExprToken* tree = column.FExpressionTokens.get();
        // Only a bare column qualifies: no calculation, no aggregate and no computed expression.
        if (!tree || column.FIsAggregateExpression || column.FIsExpression || column.FCalculationType != rcNone ||
            tree->FTokenType != etFIELD)
            continue;
        auto* table = dynamic_cast<TQUELDASourceTable*>(tree->FDataSource);
        if (!table || !table->FCursor)
            continue;
        const TQUELDAFieldDefinition* source = table->FCursor->GetPhysicalFieldDefinitionByNumber(tree->FFieldNumber);
        const TQUELDAFieldDefinition* result = FResultCursor->GetFieldDefinition(column.FResultNum);
        if (!source || !result || result->ExpressionField)
            continue;
        // The evaluator hands the field writer the source's value bytes (a
        // text up to its terminator, at most 512 bytes; a number of its
        // size) and converts where the types differ: the same bytes reach
        // the writer from the record where no conversion and no cut-off
        // can happen. Texts of wide characters and BLOBs (copied into the
        // result's own BLOB file) keep the evaluator.
        bool plain = false;
        switch (source->DataType) {
        case QUELDA_TYPE_STRING:
            // The size includes the terminator, so the limit of 513 bytes allows the same 512
            // characters that PutValue copies.
            plain = source->SubType != QUELDA_SUBTYPE_WIDESTRING && source->DataSize >= 1 &&
                    source->DataSize <= kRowsWorkBufferSize + 1;
            break;
        case QUELDA_TYPE_DATE:
        case QUELDA_TYPE_BOOLEAN:
        case QUELDA_TYPE_SMALLINT:
        case QUELDA_TYPE_INTEGER:
        case QUELDA_TYPE_WORD:
        case QUELDA_TYPE_LARGEINT:
        case QUELDA_TYPE_FLOAT:
        case QUELDA_TYPE_TIME:
        case QUELDA_TYPE_TIMESTAMP:
            plain = source->DataSize <= kRowsWorkBufferSize;
            break;
        default:
            break;
        }
        // Any difference in type, subtype, size or decimals could need a conversion or a cut,
        // which a copy of bytes does not do; such a column stays with PutValue.
        if (!plain || tree->FDataType != source->DataType || result->DataType != source->DataType ||
            result->SubType != source->SubType || result->DataSize != source->DataSize ||
            result->DataDecimals != source->DataDecimals)
            continue;
        TQUELDAPlainColumn& copy = FPlainColumns[static_cast<std::size_t>(i)];
        // Holds borrowed pointers to the source table and to both field definitions, so these have
        // to outlive the use of the list.
        copy = {table, source, result};
        // A text the writer changes in case always goes through it.
        if (source->DataType == QUELDA_TYPE_STRING)
            copy.Bytes = result->CharCase == 0 ? TQUELDAPlainColumn::TBytes::Text : TQUELDAPlainColumn::TBytes::Writer;
        else if (source->DataType == QUELDA_TYPE_BOOLEAN)
            copy.Bytes = TQUELDAPlainColumn::TBytes::Boolean;
        else
            copy.Bytes = TQUELDAPlainColumn::TBytes::Value;
        copy.KeepBlanks = result->SubType == QUELDA_SUBTYPE_FIXEDSTRING || ResultWriter().SuppressFieldTrimming;
    }
    return FPlainColumns;
}

// Copies one stored field into the result row. In both, a field is a flag byte, zero for NULL,
// followed by its value. False means the field writer has to do it, and the target has not been
// touched then.
bool TQUELDAQueryManager::PutPlainBytes(const TQUELDAPlainColumn& Column, const std::uint8_t* Field,
                                        std::uint8_t* ResultRecord)
{
    // The field writer's rules (WriteFieldValue), for the kinds of value a
    // plain column copies.
    const std::size_t size = Column.Result->DataSize;
    std::uint8_t* target = ResultRecord + Column.Result->Offset;
    const std::uint8_t* value = Field + 1;
    // Flag and value are both cleared, so that two NULLs are equal byte for byte.
    if (Field[0] == 0) {
        std::memset(target, 0, size + 1u);
        return true;
    }
    switch (Column.Bytes) {
    case TQUELDAPlainColumn::TBytes::Value:
        std::memcpy(target + 1, value, size);
        RowsUnsignZero(Column.Result->DataType, target + 1);
        break;
    case TQUELDAPlainColumn::TBytes::Boolean: {
        // Either byte set means true, as in RowsIsTrue. It is stored in one form only: source
        // bytes 0 and 1 become 1 and 0, so equal values also compare equal by their bytes.
        const bool set = value[0] != 0 || (size > 1 && value[1] != 0);
        std::memset(target + 1, 0, size);
        target[1] = set ? 1 : 0;
        break;
    }
    case TQUELDAPlainColumn::TBytes::Text: {
        // At most size - 1 characters and zeros behind them; an empty text
        // is NULL and trailing blanks go unless kept: those the writer does.
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(value, 0, size));
        // Without a terminator the length equals the size, and the test below passes the field to
        // the writer. In a field of size 21, "Smith" is copied with 16 zeros behind it, while
        // "Smith" with a trailing blank goes to the writer unless blanks are kept.
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - value) : size;
        if (length == 0 || length >= size || (!Column.KeepBlanks && value[length - 1] == ' '))
            return false;
        std::memcpy(target + 1, value, length);
        std::memset(target + 1 + length, 0, size - length);
        break;
    }
    case TQUELDAPlainColumn::TBytes::Writer:
        return false;
    }
    target[0] = 1;
    return true;
}

// Fills a result row from the current source rows: plain columns by copy, other simple columns
// through the evaluator, and aggregates as the cells of a group of one row, ready for
// AccumulateGroupRow. Computed columns and expressions over aggregates are left to the two methods
// below.
void TQUELDAQueryManager::FillResultRow(std::uint8_t* ResultRecord)
{
    const std::vector<TQUELDAPlainColumn>& plain = PlainColumns();
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        if (const TQUELDAPlainColumn& copy = plain[static_cast<std::size_t>(i)]; copy.Table) {
            // As the evaluator: NULL where the table stands on no row
            // (an outer join's missing side) or the field is blank.
            const TQUELDASourceTable& table = *copy.Table;
            if (table.FEndOfTable || table.FBeginOfTable) {
                std::memset(ResultRecord + copy.Result->Offset, 0, copy.Result->DataSize + 1u);
                continue;
            }
            const std::uint8_t* field = table.CurrentRecord() + copy.Source->Offset;
            if (!PutPlainBytes(copy, field, ResultRecord))
                ResultWriter().PutField(*copy.Result, ResultRecord, field[0] == 0 ? nullptr : field + 1);
            continue;
        }
        TQUELDAResultField& column = *FResultFields[i];
        TQUELDAExprToken* tree = column.FExpressionTokens.get();
        if (!tree || column.FIsAggregateExpression)
            continue;
        if (column.FCalculationType == rcNone) {
            if (column.FIsExpression)
                continue;
            EvaluateSourceExpression(*tree);
            PutValue(ResultRecord, column.FResultNum, *tree);
            continue;
        }
        TQUELDAAggregateCells cells;
        if (column.FCountAll) {
            // COUNT(*) counts a one for every row (made once, only read).
            static const std::unique_ptr<const TQUELDAExprToken> one = [] {
                auto token = std::make_unique<TQUELDAExprToken>();
                token->FDataType = dtInteger;
                token->SetDataSize(4);
                token->Value()[0] = 1;
                token->FIsNull = false;
                return std::unique_ptr<const TQUELDAExprToken>(std::move(token));
            }();
            PrepareAggregateValue(column, *one, cells);
        } else {
            // What is evaluated is the aggregate's argument, not the tree itself: for SUM(price)
            // that is the row's price.
            TQUELDAExprToken* argument = tree->GetArgumentExpToken(0);
            if (!argument)
                continue;
            EvaluateSourceExpression(*argument);
            PrepareAggregateValue(column, *argument, cells);
        }
        WriteCells(ResultRecord, column, cells);
    }
}

// Fills the computed columns that FillResultRow passes over. They read the source tables, which
// must still stand on the rows this result row was made from.
void TQUELDAQueryManager::CalculateResultExpressions(std::uint8_t* ResultRecord)
{
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (!column.FIsExpression || column.FIsAggregateExpression || column.FCalculationType != rcNone ||
            !column.FExpressionTokens)
            continue;
        EvaluateSourceExpression(*column.FExpressionTokens);
        PutValue(ResultRecord, column.FResultNum, *column.FExpressionTokens);
    }
}

// Computes expressions over aggregates, such as SUM(a) / COUNT(*), from the row's own fields. It
// takes these as they stand, so it belongs after folding and FinishAverages. Columns are done in
// order, and each result is in the row before the next is computed.
void TQUELDAQueryManager::CalculateAggregateExpressions(std::uint8_t* ResultRecord)
{
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (!column.FIsAggregateExpression || !column.FExpressionTokens)
            continue;
        EvaluateExpression(*column.FExpressionTokens, ResultRecord, static_cast<std::uint32_t>(FLocaleID),
                           &FResultRowSupplier);
        PutValue(ResultRecord, column.FResultNum, *column.FExpressionTokens);
    }
}

// Folds one row into its group, column by column. Both rows have the result's layout and
// FillResultRow has prepared the new one; only GroupRow is changed. Columns without a calculation
// keep the group's values.
void TQUELDAQueryManager::AccumulateGroupRow(const std::uint8_t* NewRow, std::uint8_t* GroupRow)
{
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType == rcNone)
            continue;
        // The cells' buffers are the query's own, kept from row to row.
        TQUELDAAggregateCells& group = FGroupCells[0];
        TQUELDAAggregateCells& row = FGroupCells[1];
        for (TQUELDAAggregateCells* cells : {&group, &row})
            for (TQUELDAAggregateCell* cell : {&cells->Result, &cells->Count, &cells->Sum}) {
                // ReadCells skips cells that a column has no field for, so without this a SUM
                // could still see the count left by an AVG handled before it.
                cell->IsNull = true;
                cell->Value.clear();
            }
        ReadCells(GroupRow, column, group);
        ReadCells(NewRow, column, row);
        ::AccumulateGroupRow(AggregateColumn(column), group, row, static_cast<std::uint32_t>(FLocaleID));
        WriteCells(GroupRow, column, group);
    }
}

// Turns the gathered cells of averages and deviations into their final values, in the same fields.
// It belongs after the group's last row, because further folding would start from cells already
// rewritten.
void TQUELDAQueryManager::FinishAverages(std::uint8_t* ResultRecord)
{
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType != rcAvg && column.FCalculationType != rcStdDev)
            continue;
        TQUELDAAggregateCells cells;
        ReadCells(ResultRecord, column, cells);
        ::FinishAverages(AggregateColumn(column), cells);
        WriteCells(ResultRecord, column, cells);
    }
}

// Takes the first row's values as the opening totals and leaves the row unchanged. Totals gets a
// slot for each result column, so that a column's index also finds its total.
void TQUELDAQueryManager::StartRunningSums(const std::uint8_t* ResultRecord, std::vector<TQUELDAAggregateCell>& Totals)
{
    Totals.assign(static_cast<std::size_t>(FResultFields.Count()), TQUELDAAggregateCell{});
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType != rcRunSum)
            continue;
        TQUELDAAggregateCells cells;
        ReadCells(ResultRecord, column, cells);
        Totals[static_cast<std::size_t>(i)] = cells.Result;
    }
}

// Carries the totals into the next row and writes the row's new value back. For values 10, 5 and
// 7, StartRunningSums takes the 10, and the following rows become 15 and 22. Rows must come in
// their final order, with Totals already sized by StartRunningSums.
void TQUELDAQueryManager::AddRunningSums(std::uint8_t* ResultRecord, std::vector<TQUELDAAggregateCell>& Totals)
{
    for (std::int32_t i = 0; i < FResultFields.Count(); ++i) {
        TQUELDAResultField& column = *FResultFields[i];
        if (column.FCalculationType != rcRunSum)
            continue;
        TQUELDAAggregateCells cells;
        ReadCells(ResultRecord, column, cells);
        AddRunningSum(AggregateColumn(column), Totals[static_cast<std::size_t>(i)], cells.Result);
        WriteCells(ResultRecord, column, cells);
    }
}

// Releases the BLOBs held open on the result cursor, which are those PutValue opened while writing
// rows. Does nothing without a result cursor or BLOB columns.
void TQUELDAQueryManager::FlushSourceBlobs()
{
    if (!FResultCursor || !FHasBlobFields)
        return;
    FResultCursor->FreeAllBlobs(true);
}
