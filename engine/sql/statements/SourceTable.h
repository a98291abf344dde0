// A source table of a statement: one table named in FROM or JOIN, the
// target of INSERT, UPDATE or DELETE, or a table named by LASTAUTOINC or
// IDENT_CURRENT. The parsers create it with its name, correlation name,
// output order and position; the preparation opens its cursor.
//
// Joins: a source table drives the joins in FJoins, each leading to a
// target table with a join type and a condition. The joins of all tables
// form a tree below the master (driver) table; reading a joined row turns
// the joins like the wheels of an odometer, the last join fastest. A join
// with a condition puts a filter on its target's cursor whose constants are
// the source columns of the condition, re-evaluated for every source row,
// so the target's index optimiser finds the matching records; what cannot
// be filtered is the target's join scan condition, tested record by record.
//
// Used by the thread of its statement only.
#pragma once

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/tokens/ExprTree.h"
#include "engine/foundation/objects/Base.h"
#include "engine/foundation/text/TypeTexts.h"
#include "engine/storage/cursor/ScanTest.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQUELDAQueryManager;
class TQUELDADatabaseManager;
class TQUELDACursor;
class TQUELDACursorDatabaseLink;
class TQUELDARecordWriter;
class TQUELDASourceTable;

// A join from a driving source table to a target table.
class TQUELDAJoin : public TQUELDABaseObject {
public:
    TQUELDAJoin(TQUELDASourceTable* Owner, TQUELDAJoinType JoinType, ExprTreePtr JoinTokens,
                TQUELDASourceTable* TargetTable);
    // Drops the filter on the target's cursor.
    ~TQUELDAJoin() override;

    // With a condition: the join takes that type and the condition is
    // ANDed into its own.
    void AddJoinTokens(TQUELDAJoinType JoinType, ExprTreePtr Condition);
    // Turns around every comparison reached through NOT, AND, OR and
    // arithmetic (the join changed direction).
    void FlipJoinTokens();
    // Moves the single-table parts of the condition into the query's WHERE
    // tree or the target's join scan condition.
    void ReduceJoinExpression();
    // Whether the condition (or a join of the target) compares against a
    // column of ParentTable.
    bool DependsUpon(const TQUELDASourceTable* ParentTable) const;
    // Puts the prepared condition as a filter on the target's cursor (once).
    void BuildJoinFilter();
    void ResetJoinFilter();
    // Re-evaluates the filter for the current source row and reads the
    // target's first joined row; a left outer join answers true even
    // without a match.
    bool InitializeJoin();

    TQUELDASourceTable* FSourceTable;
    TQUELDAJoinType FJoinType;
    TQUELDASourceTable* FTargetTable;
    ExprTreePtr FJoinTokens;
    std::int32_t FJoinFilterHandle = 0;
    bool FJoinFilterReset = false;
    TQUELDAOptimizeLevel FJoinOptimizeLevel = olNone;
    // A condition of this join or of the joins below its target reads a
    // table that an earlier join of the same source table reaches (a
    // re-rooted chain hangs a join on a table beside the one its ON
    // reads): where it finds no row, a later row of those joins may give
    // it one. Worked out by the source table's BuildJoinFilters.
    bool FReadsEarlierJoins = false;
    // A LEFT OUTER JOIN made of a RIGHT OUTER JOIN (its target is the
    // RIGHT OUTER JOIN's source, or the operand's root where that source
    // stands below an outer join of it): the target's tree holds the whole
    // join written before the RIGHT OUTER JOIN's table, the tables whose
    // output order is below FOperandLimit. That join is one operand: where
    // none of its rows meets the condition, every one of its tables stands
    // as NULL, and a join written after it is read for that row of NULLs.
    // 0 for every other join.
    std::uint16_t FOperandLimit = 0;
    // The part of the condition that reads tables of the operand beside
    // the target: tested on each joined row of the target's tree, once
    // every table of the operand stands on its record.
    ExprTreePtr FOperandTokens;
    // Whether FOperandTokens hold for the current rows (true without).
    bool OperandPasses() const;
    // A target read through an index: the filter's condition holds an
    // equality of a target column that leads an index of the target; for
    // each source row the target is read from that key on instead of
    // rebuilding the filter's view. FRangeConstant is the equality's value
    // in the filter's tree.
    bool FRangeRead = false;
    // The index is unique on the equality's column alone: a key other than
    // NULL has at most one record.
    bool FRangeUnique = false;
    std::uint8_t FRangeIndexPos = 0;
    TQUELDAExprToken* FRangeConstant = nullptr;
    // The key alone decides the condition: the filter's whole condition is
    // the range's equality on an integer column, whose key form matches
    // exactly where the values are equal. A source row whose value has that
    // type (dtNone: no such column) is joined on the key without the
    // condition evaluated for each record.
    std::uint8_t FRangeKeyType = 0;
    // The equality's value is a column of another source table with the
    // key column's type and size: its bytes in that table's current record
    // (at FRangeSourceOffset, the NULL flag first) give the key straight,
    // without the filter's value evaluated for each source row.
    TQUELDASourceTable* FRangeSource = nullptr;
    std::uint16_t FRangeSourceOffset = 0;

private:
    // Chooses the index read for the prepared condition (SELECT only).
    bool ChooseRangeRead(TQUELDAExprToken& Prepared);
    void ChooseExactRangeKey(const TQUELDAExprToken* Condition);
    // The source column's value in the current source row (nullptr where it
    // is NULL, where no source row is current or no such column was found).
    const std::uint8_t* RangeSourceValue() const;
    bool ReduceTerm(TQUELDAExprToken* Term, TQUELDAExprToken* Parent, bool InOr);
    bool IsOptimizable(TQUELDAExprToken& Term);
    bool TakeSingleTableTerm(TQUELDAExprToken* Term, TQUELDAExprToken* Parent, bool InOr);
};

class TQUELDASourceTable : public TQUELDABaseObject, public TQUELDAExprDataSource {
public:
    explicit TQUELDASourceTable(TQUELDAQueryManager* Owner);
    ~TQUELDASourceTable() override;

    // The expression data source of a table named by LASTAUTOINC or
    // IDENT_CURRENT: answers from the open cursor (0 and false while the
    // table is closed).
    bool TextSearch(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                    std::int32_t valueLength, const char* words, std::int32_t wordsLength) override;
    std::int32_t TextOccurs(std::uint16_t fieldNumber, const std::string& fieldName, const char* value,
                            std::int32_t valueLength, const char* words, std::int32_t wordsLength) override;
    std::int32_t LastAutoIncID() override;
    std::string SourceTableName() override { return FTableName; }

    // The table name as written: ignored while the cursor is open. "\"
    // counts as a path delimiter like "/". A name with a directory (or a
    // drive) gives the file's base name without the data-file extension as
    // table name and the directory as database name ("Memory" for the
    // in-memory database; on a server the directory without leading and
    // trailing delimiters). A plain name loses the data-file extension and
    // names the statement's own database. A correlation name not yet set
    // becomes the table name.
    void SetTableName(const std::string& Value);
    // A different correlation name; ignored while the cursor is open.
    void SetAliasName(const std::string& Value);
    const std::string& TableName() const { return FTableName; }
    const std::string& AliasName() const { return FAliasName; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    bool IsOpen() const;

    // Opens the database (the statement's, a folder or the memory
    // database; on a server by name with the user's rights checked) and a
    // cursor on the table, read-only unless WantLive, and reads the first
    // record. Errors of the session and the cursor pass on.
    void Open(bool WantLive);
    // Closes the cursor and releases the database; errors ignored.
    void Close();
    // Closes the cursor only (its filters, the joins' among them, go with
    // it); the object and the database stay until Close. Errors ignored.
    void CloseCursor();
    // The stored field number of a column (0 when none).
    std::uint16_t FindField(const std::string& FieldName) const;

    void AddJoin(TQUELDAJoinType NewJoinType, ExprTreePtr Condition, TQUELDASourceTable* NewTargetTable);
    bool IsJoinedTo(TQUELDAJoinType JoinType, const TQUELDASourceTable* Target) const;
    TQUELDAJoin* GetJoin(TQUELDAJoinType JoinType, const TQUELDASourceTable* Target) const;
    void BumpJoinOrders();
    // The position (from 1) right after the last join whose target the
    // given join depends upon; 0 when none.
    std::int32_t GetJoinPosition(const TQUELDAJoin* Join) const;
    void ReduceJoins();
    void BuildJoinFilters();
    void ResetJoinFilters();
    void AddJoinScanTokens(ExprTreePtr Condition);

    // Reading this table alone (deleted records and records failing the
    // join scan condition skipped); false at the end.
    bool FirstRecord();
    bool LastRecord();
    bool NextRecord();
    bool PriorRecord();
    bool RefreshRecord();
    // Reading joined rows of the whole join tree below this table.
    bool FirstRecordRead();
    // Where this table stands as a row of NULLs: the joins into tables
    // written before this stand as NULL with it (0: none; see
    // StartRowOfNulls).
    std::uint16_t NullsBelow() const { return FEndOfTable ? FNullsBelow : std::uint16_t{0}; }
    // This table stands at its end as the row of NULLs of a join without a
    // match: the rest of its operand (FNullLimit) stands as NULL as well.
    void StandWithoutMatch();
    // This table stands at its end as a row of NULLs: the joins below it
    // into tables written before Limit stand as NULL too (the rest of an
    // operand without a match), the others start from those NULLs.
    void StartRowOfNulls(std::uint16_t Limit);
    bool LastRecordRead();
    bool NextRecordRead();
    bool PriorRecordRead();
    bool RefreshRecordRead();

    // Reading as the target of a join through an index: the key of the
    // join's equality for the current source row (the blank keys for a
    // NULL value).
    void SetRangeKey(const TQUELDAExprToken& Constant);
    // The same for a value other than NULL of the key column's own type and
    // size, as a record holds it: the key decides the join's condition.
    void SetRangeKeyValue(const std::uint8_t* Value);

    // Reading the one record of a unique key: a WHERE that is one equality
    // of a column with a constant, the column the only key field of a
    // unique index (IndexPos), is answered by a search of the key instead
    // of a filter over the table. The records are those of the filter's
    // key range, read without changing the cursor's index. Condition is
    // the prepared equality; ClearKeyLookup returns to the cursor's view.
    void SetKeyLookup(std::uint8_t IndexPos, ExprTreePtr Condition);
    void ClearKeyLookup();
    bool KeyLookup() const { return FLookupCondition != nullptr; }

    // The current record, as the value suppliers read it: while a scan's
    // test runs, the record under test where the cursor read it.
    const std::uint8_t* CurrentRecord() const { return FTestRecord ? FTestRecord : FCurRecordBuffer.data(); }

    // A test each record read forward must pass before it is copied in
    // (the statement's WHERE on this table alone): asked by the cursor on
    // the record where it was read, where the cursor's step allows it
    // (NextRecord in physical order); nullptr: none. A row the test
    // refuses is still read (ScanVerdict Rejected, the current record not
    // copied in), so that a caller counts and steps over it.
    void SetScanTest(std::function<bool()> Test);
    TQUELDAScanVerdict ScanVerdict() const { return FScanVerdict; }
    // The records the test refused that the reads since the last call
    // stepped over without standing on them (each read and counted as a
    // refused row would be); they count for the progress.
    std::int32_t TakeRefusedPassed()
    {
        const std::int32_t passed = FRefusedPassed;
        FRefusedPassed = 0;
        return passed;
    }

    TQUELDAQueryManager* FQueryManager;
    TQUELDADatabaseManager* FDatabaseManager = nullptr;
    TQUELDACursor* FCursor = nullptr; // opened by the preparation
    // The writer of INSERT ... VALUES into the table, kept from execution
    // to execution with its buffers; it goes before the cursor does.
    std::unique_ptr<TQUELDARecordWriter> FInsertWriter;
    std::uint16_t FJoinOrder = 0;
    std::uint16_t FOutputOrder = 0;
    bool FExclusive = false;
    std::uint16_t FRecordSize = 0;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    ExprTreePtr FJoinScanTokens;
    std::int32_t FLine = 0;
    std::int32_t FColumn = 0;
    std::vector<std::unique_ptr<TQUELDAJoin>> FJoins;
    // The operand limit of the join that leads to this table (set by the
    // source's BuildJoinFilters): where this table stands without a match,
    // the tables below it written before that limit stand as NULL as well.
    std::uint16_t FNullLimit = 0;
    std::vector<std::uint8_t> FCurRecordBuffer;
    // The join that reads this table through an index (nullptr: the table
    // is read in the order of its cursor).
    TQUELDAJoin* FRangeJoin = nullptr;

private:
    bool PriorJoinReadNext(std::int32_t Position);
    // Join Index found no row for the rows the joins before it stand on:
    // where it reads them, those joins turn on until it finds one; false
    // when none of their rows gives it one.
    bool StartJoinOnLaterRows(std::size_t Index);
    // This table stands at its end (an outer join's target without a
    // match): the next row of the joins below it for its row of NULLs;
    // false when they have none left.
    bool NextJoinedRowOfNulls();
    bool PriorJoinReadPrior(std::int32_t Position);
    // Starts the joins in order for the current record: true when each
    // has a row (StartJoinOnLaterRows for a join that reads earlier ones).
    bool InitializeJoins(bool StopAtFirstFailure);
    bool ReadOne(bool Forward);
    bool PassesJoinScan();
    // The record just read belongs to the join's key and meets its whole
    // condition (index reads only).
    bool InRangeKey();
    bool PassesRangeCondition();
    bool FirstRangeRecord();
    bool LastRangeRecord();
    bool FirstLookupRecord();

    // While this table stands as a row of NULLs: the joins into tables
    // written before this limit stand as NULL with it (0: none).
    std::uint16_t FNullsBelow = 0;
    std::function<bool()> FScanTest;
    TQUELDAScanTest FCursorScanTest;
    TQUELDAScanVerdict FScanVerdict = TQUELDAScanVerdict::Untested;
    std::int32_t FRefusedPassed = 0;
    const std::uint8_t* FTestRecord = nullptr;

    std::vector<std::uint8_t> FRangeKey;
    // A key to build in while reading the range (its first KeySize bytes
    // zeroed for each use), kept so that no row allocates one.
    std::vector<std::uint8_t> FRangeWorkKey;
    std::uint8_t* RangeWorkKey();
    std::uint16_t FRangeKeyLength = 0;
    // The range's key decides the join's condition for this source row.
    bool FRangeKeyExact = false;
    // The value the key was made from, where a record of the key holds
    // these bytes after the field's NULL flag (FRangeValueSize 0: the
    // record's key is built and compared).
    std::array<std::uint8_t, 8> FRangeValue{};
    std::uint16_t FRangeValueSize = 0;
    std::uint16_t FRangeValueOffset = 0;
    // For a key that decides (FRangeKeyExact): keeps its value's bytes, of
    // the key column's type and size.
    void KeepRangeValue(const std::uint8_t* Value);
    // The steps taken in the key's run since its first record.
    std::uint32_t FRangeSteps = 0;
    // The last unique key looked up (its first FLastLookupLength bytes; 0:
    // none, or one longer than the array): a lookup above it reads its
    // record past a full cache.
    std::array<std::uint8_t, 64> FLastLookupKey{};
    std::uint16_t FLastLookupLength = 0;
    // The current record is the one record of a unique key: the next read
    // of the key ends without reading.
    bool FRangeKeyDone = false;

    ExprTreePtr FLookupCondition;
    std::uint8_t FLookupIndexPos = 0;

    std::unique_ptr<TQUELDACursorDatabaseLink> FDatabaseLink;
    std::string FDatabaseName;
    std::string FTableName;
    std::string FAliasName;
};
