// Preparation of INSERT, UPDATE and DELETE: the source tables opened (the
// first is the table that is changed), the joins and WHERE split of UPDATE
// and DELETE, the target columns bound to the changed table's fields and
// every value checked against its column; on a server the user's right.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "platform/rtl/Win1252.h"

namespace {

// The logical position of a stored field in the cursor's field list (0
// when it has none).
std::uint16_t ModifyFieldPosition(TQUELDACursor& cursor, std::uint16_t fieldNum)
{
    // Positions count from 1, which leaves 0 free as the answer for a field that is not in the
    // list.
    for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i)
        if (cursor.GetFieldDefinitionByPos(i)->FieldNum == fieldNum)
            return i;
    return 0;
}

} // namespace

// The search order settles a bare name that several tables have. If the changed table and a joined
// table both have the column, the changed table wins. A column found only in another source is
// still returned, so that ValidateUpdateColumns can tell a column of the wrong table from an
// unknown one, for which this returns null.
TQUELDASourceTable* TQUELDAQueryManager::ModifyColumnTable(const std::string& AliasName,
                                                           const std::string& FieldName) const
{
    // Under a correlation name only that table; else the changed table
    // first, then the other sources in their order.
    auto has = [&FieldName](const TQUELDASourceTable* table) {
        // Accepts a null table, such as a failed alias lookup, and a table without a cursor; both
        // count as not having the field.
        return table && table->FCursor && table->FCursor->FieldExists(FieldName);
    };
    if (!AliasName.empty()) {
        TQUELDASourceTable* table = FindSourceTableByAlias(AliasName);
        return has(table) ? table : nullptr;
    }
    if (has(FTargetTable))
        return FTargetTable;
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        if (has(FSourceTables[i]))
            return FSourceTables[i];
    return nullptr;
}

// Copies the field's definition twice: into the column, which the record writing uses, and into
// the column's token, against which VerifyUpdateValues checks the value. FieldNum must be the
// stored field number of a field in Table, because the definition it yields is used without a
// test.
void TQUELDAQueryManager::BindUpdateColumn(TQUELDAUpdateField& Column, TQUELDASourceTable& Table,
                                           std::uint16_t FieldNum)
{
    TQUELDACursor& cursor = *Table.FCursor;
    const TQUELDAFieldDefinition& field = *cursor.GetPhysicalFieldDefinitionByNumber(FieldNum);
    Column.FSourceTable = &Table;
    Column.FAliasName = Table.AliasName();
    Column.FFieldName = field.FieldName;
    // The two numbers differ in kind: the column keeps the logical position that is later passed
    // to PutField, the token below keeps the stored number. A field stored as number 7 but third
    // in the list gives 3 here and 7 there.
    Column.FFieldNum = ModifyFieldPosition(cursor, FieldNum);
    Column.FExpressionLiteral = field.FieldName;
    Column.FDataType = field.DataType;
    Column.FSubType = field.SubType;
    Column.FDataSize = field.DataSize;
    Column.FDataDecimals = field.DataDecimals;
    // An existing token is reused, so the line and column that errors point to survive. Its token
    // type is not set here, which is why AddTableUpdateColumns sets etFIELD itself.
    if (!Column.FExpressionTokens) {
        Column.FExpressionTokens = Parser().GetNewExpToken();
        Column.FExpressionTokens->FTokenType = etFIELD;
    }
    TQUELDAExprToken& token = *Column.FExpressionTokens;
    token.FDataSource = &Table;
    token.FFieldName = field.FieldName;
    token.FFieldNumber = FieldNum;
    token.FSourceAlias = Table.AliasName();
    token.FDataType = field.DataType;
    token.FSubType = field.SubType;
    token.SetDataSize(field.DataSize);
    token.FDataDecimals = field.DataDecimals;
    // A parameter takes its column's type from this token, and with it the
    // NULL it keeps until a value is bound.
    token.FIsNull = true;
}

// Puts one bound column for each visible field into FUpdateFields from Position on, in field
// order, and returns how many. With five fields, one of them hidden, and Position 2, the new
// columns stand at 2 to 5 and the result is 4.
std::int32_t TQUELDAQueryManager::AddTableUpdateColumns(TQUELDASourceTable& Table, std::int32_t Position,
                                                        const TQUELDAExprToken& Star)
{
    std::int32_t added = 0;
    TQUELDACursor& cursor = *Table.FCursor;
    for (std::uint16_t i = 1; i <= cursor.FieldCount(); ++i) {
        const TQUELDAFieldDefinition& field = *cursor.GetFieldDefinitionByPos(i);
        if (field.Hidden)
            continue;
        auto column = std::make_unique<TQUELDAUpdateField>(this);
        column->FExpressionTokens = Parser().GetNewExpToken();
        column->FExpressionTokens->FTokenType = etFIELD;
        // The new columns take the place of the star in the statement text, so a later error on
        // one of them points to the star.
        column->FExpressionTokens->FLine = Star.FLine;
        column->FExpressionTokens->FColumn = Star.FColumn;
        BindUpdateColumn(*column, Table, field.FieldNum);
        FUpdateFields.Insert(Position + added, column.release());
        ++added;
    }
    return added;
}

// Needs FTargetTable and, for INSERT ... SELECT, the values from AddInsertSelectValues, since it
// compares the counts. VerifyUpdateValues relies on that comparison when it uses one index for
// both lists.
void TQUELDAQueryManager::ValidateUpdateColumns(bool AllowStar)
{
    TQUELDASourceTable* master = FTargetTable;
    for (std::int32_t i = 0; i < FUpdateFields.Count(); ++i) {
        TQUELDAUpdateField& column = *FUpdateFields[i];
        TQUELDAExprToken& token = *column.FExpressionTokens;
        std::uint16_t fieldNum = 0;
        if (column.FFieldName == "*") {
            if (!AllowStar)
                Verifier().ExpectedTokenTypesError(token, TokenTypeBit(etFIELD));
            TQUELDASourceTable* table = FindSourceColumn(column.FAliasName, "*", true, fieldNum);
            if (!table)
                Verifier().ExpectedTokenTypesError(token, TokenTypeBit(etFIELD));
            if (table != master)
                Verifier().GeneralError(token, "Only columns from the table being updated can be assigned a value");
            // The star leaves the list but lives until the end of this pass, because its token
            // still supplies the text position for the columns that replace it.
            std::unique_ptr<TQUELDAUpdateField> star(static_cast<TQUELDAUpdateField*>(FUpdateFields.Extract(i)));
            // Steps over the inserted columns, which are already bound. A star at 1 that becomes
            // four columns sets i to 4, and the loop goes on at 5. With no visible field i drops
            // by one, so the entry that moved into the star's place is not missed.
            i += AddTableUpdateColumns(*master, i, *star->FExpressionTokens) - 1;
            continue;
        }
        TQUELDASourceTable* table = ModifyColumnTable(column.FAliasName, column.FFieldName);
        if (!table)
            Verifier().ExpectedTokenTypesError(token, TokenTypeBit(etFIELD));
        if (table != master)
            Verifier().GeneralError(token, "Only columns from the table being updated can be assigned a value");
        BindUpdateColumn(column, *table,
                         table->FCursor->GetPhysicalFieldDefinitionForFieldName(column.FFieldName)->FieldNum);
    }
    const std::int32_t columns = FUpdateFields.Count();
    const std::int32_t values = FUpdateValues.Count();
    if (columns != values) {
        static const std::string message = "The number of columns must match match the number of values";
        // Without a column there is no token to take a position from.
        if (columns == 0)
            Verifier().GeneralError(0, 0, message);
        // Points to the last column when there are too many values, else to the first column
        // without one: 3 columns and 5 values give index 2, 5 columns and 3 values give index 3.
        const std::int32_t at = values > columns ? columns - 1 : values;
        Verifier().GeneralError(*FUpdateFields[at]->FExpressionTokens, message);
    }
    FHasBlobFields = false;
    for (std::int32_t i = 0; i < columns; ++i)
        if (FUpdateFields[i]->FDataType == dtBlob)
            FHasBlobFields = true;
}

void TQUELDAQueryManager::VerifyUpdateValues(bool SetupParameters, bool AllowUnknownTypes)
{
    // The values of INSERT ... SELECT are references that already carry the types of the SELECT's
    // result columns, so they skip the expression check. Those of UPDATE may name columns of the
    // source tables and are therefore verified with the source binder.
    const bool insertSelect = FQueryType == qtInsert && FSubQueries.Count() > 0;
    for (std::int32_t i = 0; i < FUpdateValues.Count(); ++i) {
        TQUELDAExprToken& column = *FUpdateFields[i]->FExpressionTokens;
        ExprTreePtr& value = FUpdateValues[i]->FExpressionTokens;
        if (!insertSelect) {
            if (FQueryType == qtInsert)
                Verifier().VerifyExpression(value.get(), false, AllowUnknownTypes, SetupParameters);
            else
                VerifyTree(value.get(), TFieldBinder::Source, false, AllowUnknownTypes, SetupParameters);
        }
        Verifier().VerifyDateTimeLiteral(column, *value);
        // A parameter takes its column's type (and stays NULL until bound);
        // then the value must be able to stand where its column stands.
        if (SetupParameters && value->FIsParameter)
            value->CopyValue(column);
        Verifier().CheckArgumentTypes(column, *value, AllowUnknownTypes, false);
    }
}

void TQUELDAQueryManager::AddInsertSelectValues()
{
    TQUELDAQueryManager& select = *FSubQueries[0];
    for (std::int32_t i = 0; i < select.FResultFields.Count(); ++i) {
        const TQUELDAResultField& column = *select.FResultFields[i];
        // Hidden result columns get no value; they would otherwise upset the count against the
        // target columns.
        if (column.FIsHidden)
            continue;
        auto value = std::make_unique<TQUELDAUpdateValue>(this);
        value->FExpressionLiteral = column.FExpressionLiteral;
        ExprTreePtr reference = Parser().GetNewExpToken();
        reference->FTokenType = etFIELD;
        // The reference is tied to the SELECT itself, not to a table. InsertSelectResultField
        // tests this pointer before it lets a result field be written straight from its row.
        reference->FSourceObject = &select;
        reference->FDataSource = nullptr;
        reference->FSourceAlias = column.FAliasName;
        reference->FFieldName = column.FResultName;
        reference->FFieldNumber = column.FResultNum;
        reference->FDataType = column.FResultDataType;
        reference->FSubType = column.FResultSubType;
        reference->SetDataSize(column.FResultDataSize);
        reference->FDataDecimals = column.FResultDataDecimals;
        // A NULL written as the column fits every target column.
        if (column.FNullLiteral)
            reference->FDataType = dtNone;
        if (column.FExpressionTokens) {
            reference->FLine = column.FExpressionTokens->FLine;
            reference->FColumn = column.FExpressionTokens->FColumn;
        }
        value->FExpressionTokens = std::move(reference);
        FUpdateValues.Append(std::move(value));
    }
}

// The order matters: the SELECT's values must exist before the columns are counted against them,
// and the columns must be bound before the values are checked against their types.
void TQUELDAQueryManager::PrepareInsert()
{
    OpenSourceTables();
    FTargetTable = MasterSourceTable();
    if (SessionManager()->GetIsServer())
        CheckStatementRights(*FTargetTable->FDatabaseManager);
    if (FSubQueries.Count() > 0)
        AddInsertSelectValues();
    ValidateUpdateColumns(true);
    VerifyUpdateValues(true, true);
    OpenExtraTables();
    ClearStatementParameters();
}

void TQUELDAQueryManager::PrepareModifyWalk(bool Update)
{
    OpenSourceTables();
    // Taken before the sources are sorted by join order, so the sort does not decide which table
    // is changed.
    FTargetTable = MasterSourceTable();
    AddCartesianJoins();
    AddJoinExpressions();
    ResolveRightOuterJoins();
    if (FWhereExpressionTokens) {
        VerifyWhereCondition();
        ExtractWhereJoins(FNoWhereJoins);
    }
    SortSourceTablesByJoinOrder();
    RenumberJoinOrders();
    if (SessionManager()->GetIsServer())
        CheckStatementRights(*FTargetTable->FDatabaseManager);
    CheckWhereJoins();
    if (Update) {
        ValidateUpdateColumns(false);
        VerifyUpdateValues(true, true);
    }
    if (FScanExpressionTokens)
        VerifyScanCondition();
    // ReduceJoins may alter the joins, so the WHERE is split once more afterwards.
    if (FJoinedResult) {
        VerifyJoins();
        ReduceJoins();
        if (FWhereExpressionTokens)
            ExtractWhereJoins(FNoWhereJoins);
    }
    OpenExtraTables();
    ClearStatementParameters();
}

// Runs as the last step of both preparations, since an earlier verification could still alter a
// parameter's state.
void TQUELDAQueryManager::ClearStatementParameters()
{
    // The verification gave each "?" its partner's type; its value is NULL
    // until one is bound.
    for (TQUELDAExprToken* parameter : FStatementManager->ConstantParameters())
        parameter->FIsNull = true;
}

void TQUELDAQueryManager::PrepareUpdate()
{
    PrepareModifyWalk(true);
}

void TQUELDAQueryManager::PrepareDelete()
{
    PrepareModifyWalk(false);
}
