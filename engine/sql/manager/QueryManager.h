// The query manager: one parsed SQL statement. It holds what the statement
// parsers read from the text (statement type, clause items, source tables,
// expression trees, options), what the preparation derives from it (the
// opened result or target table) and what execution produces. The
// statement manager owns the top-level query manager; sub-selects and the
// further queries of UNION, INTERSECT and EXCEPT hang below it and share
// the statement manager's expression parser and verifier.
//
// One class over several files: QueryManager.cpp (state, dispatch, shared
// parsing helpers, plan lines, rights), QueryManagerResult.cpp (result
// table), QueryManagerAggregates.cpp (aggregation steps), and the statement
// readers in ../parser/ (SELECT, INSERT/UPDATE/DELETE, definition,
// maintenance and transaction statements).
//
// Used by the thread that runs its statement manager only. Parse errors
// raise 11949 with the offending token's line and column; execution errors
// 11950 (ExecuteError); storage errors pass through with their own codes.
#pragma once

#include "engine/expr/evaluator/ExprAggregates.h"
#include "engine/expr/tokens/ExprTree.h"
#include "engine/expr/values/ExprTypes.h"
#include "engine/foundation/objects/Base.h"
#include "engine/foundation/text/TextIndex.h"
#include "engine/sql/manager/DatabaseEffects.h"
#include "engine/sql/statements/ItemList.h"
#include "engine/sql/statements/SourceTable.h"
#include "engine/sql/statements/StatementItems.h"
#include "engine/storage/tablefiles/TableStructure.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQUELDAStatementManager;
class TQUELDASessionManager;
class TQUELDADatabaseManager;
class TQUELDACursor;
class TQUELDACursorDatabaseLink;
class TQUELDAExprParser;
class TQUELDAExprVerifier;
class TQUELDAModifyTransaction;
class TQUELDARecordWriter;
class TQUELDATableManager;
class TQUELDAQueryManager;
class TQUELDALazyResultRows;
class TQUELDAPendingRows;
class TQUELDARecordCondition;
class TQUELDASortedResultKeys;
class TQUELDAStagedResultTable;

// The tables one query reads (its FROM and JOIN clauses; each sub-select
// and each query of a set operation counts its own): a table more is
// refused with 11949 "Maximum number of tables (256) exceeded" at its
// name. The joined rows are read a level of calls per table, and the join
// order is searched over every pair of tables from each possible driver.
inline constexpr std::int32_t QUELDAMaxSourceTables = 256;

// The value suppliers of a query manager: the current rows of the source
// tables (a column token's FDataSource is its source table) and a record of
// the result table (the token's field number is a result number).
class TQUELDASourceRowSupplier : public TQUELDAFieldValueSupplier {
public:
    void GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field) override;
};
class TQUELDAResultRowSupplier : public TQUELDAFieldValueSupplier {
public:
    explicit TQUELDAResultRowSupplier(TQUELDAQueryManager& Query) : FQuery(Query) {}
    void GetFieldValue(const void* recordBuffer, TQUELDAExprToken& field) override;

private:
    TQUELDAQueryManager& FQuery;
};

// Statement types (QueryType).
enum : std::uint8_t {
    qtNone = 0,
    qtSelect = 1,
    qtInsert = 2,
    qtUpdate = 3,
    qtDelete = 4,
    qtCreateTable = 5,
    qtAlterTable = 6,
    qtEmptyTable = 7,
    qtOptimizeTable = 8,
    qtExportTable = 9,
    qtImportTable = 10,
    qtVerifyTable = 11,
    qtRepairTable = 12,
    qtUpgradeTable = 13,
    qtDropTable = 14,
    qtRenameTable = 15,
    qtCreateIndex = 16,
    qtDropIndex = 17,
    qtStartTransaction = 18,
    qtRollback = 19,
    qtCommit = 20,
    qtBackup = 21,
    qtRestore = 22,
};

// The name of a statement type ("SELECT", "CREATE TABLE", ...; "UNKNOWN"
// for a number without a statement).
std::string StatementTypeName(std::uint8_t QueryType);

class TQUELDAQueryManager : public TQUELDABaseObject, public TQUELDAExprSubSelect {
public:
    // An empty query manager with the defaults: no row limit, no TOP, locale
    // 0, index pages of 4096 and BLOB blocks of 512 bytes, user version 1.0,
    // no last auto-increment value, dates "yyyy-mm-dd", times
    // "hh:mm:ss.zzz ampm", decimal separator "." and delimiter ",".
    explicit TQUELDAQueryManager(TQUELDAStatementManager* Owner);
    // Frees everything in a fixed order (see the implementation); the
    // result cursor is closed and its database released, errors ignored.
    ~TQUELDAQueryManager() override;

    // --- Structure ----------------------------------------------------------------------
    TQUELDAStatementManager* StatementManager() const { return FStatementManager; }
    TQUELDASessionManager* SessionManager() const;
    TQUELDADatabaseManager* DatabaseManager() const;
    TQUELDAExprParser& Parser() const;
    TQUELDAExprVerifier& Verifier() const;
    TQUELDAQueryManager* ParentQuery() const { return FParentQuery; }
    std::uint8_t QueryType() const { return FQueryType; }
    TQUELDASourceTable* MasterSourceTable() const { return FSourceTables.FirstItem(); }
    bool IsOpen() const { return FIsOpen; }
    std::int32_t LocaleID() const { return FLocaleID; }
    bool IsLiveResult() const { return FLiveResult; }
    bool InPlaceResult() const { return FInPlaceResult; }
    TQUELDACursor* ResultCursor() const { return FResultCursor; }
    const std::string& StatementText() const { return FStatementText; }
    // The tables of START TRANSACTION WITH, nullptr for an unrestricted one.
    const rtl::TStringList* TransactionTables() const { return FTransactionTables.get(); }
    std::uint16_t ProgressPercent() const;
    bool GeneratePlan() const;
    // This query or one above it is a repeated run of a correlated sub-select.
    bool InQuietRun() const;

    // Appends the query manager (which the list then owns).
    void AddSubQuery(std::unique_ptr<TQUELDAQueryManager> NewSubQuery);
    void AddMergeQuery(std::unique_ptr<TQUELDAQueryManager> NewMergeQuery);

    // --- Parsing (QueryManager.cpp and ../parser/) -----------------------------------------
    // Parses the statement at the parser's current token: the statement
    // words decide the type (SELECT ... COMMIT; a "(" only before SELECT),
    // the error context becomes those words plus " SQL statement", and the
    // statement's reader fills this query manager. Nothing on an open query
    // manager. Raises 11949.
    void ParseQuery(TQUELDAQueryManager* CallingQuery);
    // Prepares the sub-queries and merge queries, then this statement by
    // type: EMPTY ... RENAME TABLE and DROP INDEX open their table
    // (OpenResultTable); CREATE TABLE, CREATE INDEX and ALTER TABLE build
    // their definitions; SELECT runs PrepareSelect.
    void PrepareQuery();
    // Executes the prepared statement: SELECT (ExecuteSelect: false when
    // aborted through the progress event), the data changes, the table
    // definition and maintenance statements and the transaction statements;
    // another type raises 11950 naming it.
    bool ExecuteQuery(TQUELDACursor*& ResultSet);
    // Copies a SELECT's result into a table (SaveSelectResult); other types
    // raise 11950.
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    // Raises 11950 with the message through the statement manager.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    // Event forwarders to the statement manager.
    void DoAbortProgress(std::uint16_t PercentDone, bool& Abort);
    void DoProgress(std::uint16_t PercentDone);
    void DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone);
    void DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);
    void DoLog(const std::string& LogMessage);

    // Appends one entry to the statement manager's plan: the text wrapped
    // at 80 columns (after a space, comma or hyphen, or at a line break),
    // the pieces joined by CR LF; an empty text adds an empty line.
    void AddPlanLine(const std::string& Text);
    // On a server: the session's rights check for what the statement type
    // does to Database (types 18 to 20 need no right); whatever it raises
    // passes on.
    void CheckStatementRights(TQUELDADatabaseManager& Database);
    // On a server: the rights check for the effect on Database.
    void CheckEffectRights(TQUELDADatabaseManager& Database, TDatabaseEffect Effect);

    // Opens the database and creates (not opens) a cursor for
    // FResultTableName: the session's private folder for a SELECT without
    // INTO, whose temporary name CreateResultTable gives; the named
    // database, memory database or folder for a name with a path part; else
    // the statement's database.
    void OpenResultTable();
    // The result cursor's table name and its name in errors ("query
    // (<name>)") for a temporary result.
    void NameTemporaryResult(const std::string& BaseName);
    // Closes and frees the result cursor (unless it is a source table's own
    // cursor) and releases its database, even when closing fails.
    void CloseResultCursor();

    // --- SELECT preparation and name binding (QueryManagerSelect.cpp) ---------------------------
    // The whole preparation of a SELECT: source tables opened, "*"
    // expanded, columns bound, typed and named, the limits checked, the
    // live decision taken, joins and WHERE split, the result table created.
    void PrepareSelect();
    // Join orders 1, 2, ... in list order; each table opened (live as the
    // query wants); the first table's locale unless LOCALE was written.
    void OpenSourceTables();
    void OpenExtraTables();
    // Creates (and leaves open) the result table of a canned SELECT; a
    // temporary one is taken from the empty result tables of its shape that
    // the private database keeps, where there is one. A named one of a
    // database folder is made in a scratch folder (FStagedResult), the
    // table of its name left as it is: 11013 when that table may not be
    // replaced (read-only database, in use, in a transaction).
    void CreateResultTable();
    // Opens the result cursor on the table CreateResultTable made or took.
    void OpenCreatedResultCursor(bool Temporary);
    // Runs Work while the session knows the statement's ENCRYPTED password
    // (added for the while when it did not).
    void WithResultPassword(const std::function<void()>& Work);
    // A named result in a database folder (FStagedResult): the cursor on a
    // fresh empty table in a new scratch folder, unless it is on the one
    // the preparation made and nothing has been written to it.
    void RestageResultTable();
    // A named result's rows are in: the table takes its place and the
    // cursor is opened on it (TQUELDAStagedResultTable::Place).
    void PlaceResultTable();
    bool CanDeliverLiveResult() const;
    // The source table with that correlation name (ignoring case); without
    // a name the first table.
    TQUELDASourceTable* FindSourceTableByAlias(const std::string& AliasName) const;
    // The table (and field number) of a column; "*" gives the table alone.
    TQUELDASourceTable* FindSourceColumn(const std::string& AliasName, const std::string& FieldName,
                                         bool AllowStar, std::uint16_t& FieldNum) const;
    // The fields of the source tables by a case-blind hash of their names,
    // each table's in FROM order and then by position: a bare name is the
    // first table's whose first field of that name maps to a stored field,
    // as a table-by-table search finds it. Made for a statement of many
    // tables at its first bare name, made again when a table, its cursor
    // or its fields changed since.
    struct TSourceColumnIndex {
        struct TTableState {
            const TQUELDASourceTable* Table = nullptr;
            const TQUELDACursor* Cursor = nullptr;
            std::uint64_t FieldsGeneration = 0;
            bool operator==(const TTableState&) const = default;
        };
        struct TColumn {
            std::string Name;
            TQUELDASourceTable* Table = nullptr;
            std::uint16_t FieldNum = 0; // 0: the field maps to no stored one
        };
        struct TKey {
            std::uint64_t Hash = 0;
            std::uint32_t Column = 0; // in Columns
            bool operator<(const TKey& other) const
            {
                return Hash != other.Hash ? Hash < other.Hash : Column < other.Column;
            }
        };
        std::vector<TTableState> Tables;
        std::vector<TColumn> Columns; // in FROM order, each table's by position
        std::vector<TKey> Keys;       // by hash; equal hashes in FROM order
        // The verification in which the tables were last found as they were
        // (0: none).
        std::uint64_t CheckedInRound = 0;
    };
    const TSourceColumnIndex& SourceColumnIndex() const;
    // Which of a column's two names a bare name is matched against first,
    // across all columns: a name that is one column's result name and
    // another's field name must always pick the same column, whatever the
    // order of the select list (HAVING keeps the column-by-column match for
    // names that are no grouped source column).
    enum class TResultNamePreference { ColumnByColumn, ResultNameFirst, FieldNameFirst };
    TQUELDAResultField* FindResultColumn(bool WithAggregates, const std::string& Name, const std::string& AliasName,
                                         TResultNamePreference Preference = TResultNamePreference::ColumnByColumn) const;
    // Field binders of the verifier: a column of the source tables (of the
    // token's query, or of an outer query for a sub-select); a result
    // column; an aggregate's argument only.
    bool ResolveSourceField(TQUELDAExprToken& Field);
    bool ResolveStatementField(TQUELDAExprToken& Field);
    bool ResolveAggregateArgumentField(TQUELDAExprToken& Field);
    bool ResolveResultField(TQUELDAExprToken& Field);
    // The binder in effect (VerifyTree); the statement manager's verifier
    // callback lands here.
    bool BindField(TQUELDAExprToken& Field);
    // A table named by LASTAUTOINC or IDENT_CURRENT: kept among the extra
    // tables, opened with the statement and refreshed before it runs; the
    // table is the expression's data source.
    TQUELDABaseObject* AddExtraSourceTable(const std::string& TableName);
    // Verifies a tree with one of the binders above (restored afterwards).
    enum class TFieldBinder : std::uint8_t { Source, Statement, AggregateArgument, Result };
    void VerifyTree(TQUELDAExprToken* Tree, TFieldBinder Binder, bool TransformBooleans, bool AllowUnknownTypes,
                    bool SetupParameters);
    // A result column's name: the alias (its last 60 characters), else the
    // column name or "Expression" with the aggregation's words, made unique
    // against "RecordID", "RecordHash" and the earlier columns.
    std::string MakeResultName(const std::string& FieldName, const std::string& AliasName,
                               TQUELDAResultCalculation Calculation, std::int32_t ColumnCount) const;

    // --- WHERE split and join structure (QueryManagerWhere.cpp) ---------------------------------
    // Verify a condition with the statement binder; BOOLEAN required.
    // SetupParameters: "?" nodes take their partner's type (preparation);
    // a verification again after binding keeps the bound values.
    void VerifyWhereCondition(bool SetupParameters = true);
    void VerifyScanCondition(bool SetupParameters = true);
    void VerifyJoinCondition(TQUELDAExprToken* Condition, bool SetupParameters = true);
    void VerifyJoins(bool SetupParameters = true);
    void ReduceJoins();
    // Moves the join conditions of WHERE into inner joins (unless
    // NoWhereJoins) and the multi-table conditions into the scan tree.
    void ExtractWhereJoins(bool NoWhereJoins);
    void AddWhereCondition(ExprTreePtr Condition);
    void AddScanCondition(ExprTreePtr Condition);
    void AddTempScanCondition(ExprTreePtr Condition);
    // Table set of a condition (correlation names joined by ";"); true when
    // it relates tables so that no single filter or join can take it.
    bool ConditionTables(std::string& TableSet, TQUELDAExprToken* Condition);
    bool HasCrossTableCondition(TQUELDAExprToken* Condition);
    // Columns of this query's source tables, and columns of an outer query
    // (which a correlated sub-select reads as values of the outer row).
    bool HasOwnColumns(const TQUELDAExprToken* Condition) const;
    bool HasOuterColumns(const TQUELDAExprToken* Condition) const;
    // A copy of the condition whose parts that read only outer columns are
    // constants of the outer row's current values.
    ExprTreePtr FoldOuterColumns(const TQUELDAExprToken* Condition);
    // Join structure of the preparation, in this order.
    void AddCartesianJoins();
    void AddJoinExpressions();
    // Each RIGHT OUTER JOIN, in the order written, becomes a LEFT OUTER
    // JOIN from its table to the whole join written before it (its
    // operand, TQUELDAJoin::FOperandLimit), re-rooted at the join's source
    // where the source stands in the operand's inner joins from its root.
    // For statements other than SELECT a chain rooted at the master table
    // is refused (11949).
    void ResolveRightOuterJoins();
    // The join that leads to Table: an inner or outer one before a
    // cartesian link (nullptr: none, the root).
    TQUELDAJoin* JoinInto(const TQUELDASourceTable* Table) const;
    // The LEFT OUTER JOIN made of the innermost RIGHT OUTER JOIN whose
    // operand holds Table (nullptr: none).
    TQUELDAJoin* OperandJoinOf(const TQUELDASourceTable* Table) const;
    // The tables in the order the joins stand on their rows from Root: depth
    // first, each table's joins in their order (each table after the table
    // whose join leads to it); tables no join reaches at the end.
    std::vector<TQUELDASourceTable*> JoinReadOrder(TQUELDASourceTable* Root) const;
    // The source tables put in that order, join orders renumbered.
    void OrderSourceTablesFrom(TQUELDASourceTable* Root);
    void CheckWhereJoins();
    void SortSourceTablesByJoinOrder();
    void RenumberJoinOrders();
    // Makes Table the root of its join chain.
    void ReRootJoins(TQUELDAJoinType JoinType, TQUELDASourceTable* Table);
    TQUELDASourceTable* FindJoinSource(TQUELDAJoinType JoinType, const TQUELDASourceTable* Table) const;
    bool IsInnerJoinTarget(const TQUELDASourceTable* Table) const;
    bool IsJoinTargetOfKind(TQUELDAJoinType JoinType, const TQUELDASourceTable* Table) const;
    TQUELDASourceTable* FindJoinRoot(TQUELDASourceTable* Table) const;
    bool IsJoinedThrough(const TQUELDASourceTable* TableA, const TQUELDASourceTable* TableB) const;
    bool IsBelowOuterJoin(const TQUELDASourceTable* Table) const;
    bool CanEvaluateAtJoinOrder(TQUELDAExprToken* Condition, std::uint16_t Position) const;
    TQUELDAOptimizeLevel JoinOptimizeLevel();
    // Execution: every filter of every source table dropped, join filters
    // reset; the WHERE conditions applied as filters (first pass: only the
    // ones an index serves) or as temporary scan conditions; the driver
    // table chosen; the join filters built. Each writes its plan lines.
    void ResetFilters();
    void RefreshSourceTables();
    void RefreshExtraTables();
    void AddWherePlanHeader(bool FirstPass);
    void ApplyWhereClause(bool FirstPass);
    // Chooses the driver table and the order of the joins (plan section
    // "Join Ordering"): statements with inner joins only get a chain of
    // joins (QueryManagerJoinOrder.cpp), others keep their join tree with
    // the smallest inner-join target as driver where that is allowed.
    void OptimizeJoinOrder();
    bool HasOuterJoins() const;
    // Rebuilds the joins of a statement without outer joins as a chain in
    // the order chosen (ChooseOrder; else the list order), the driver kept
    // when asked; true when the order changed.
    bool ChainInnerJoins(bool ChooseOrder, bool KeepDriver);
    bool ReRootAtSmallestTable(TQUELDAOptimizeLevel Before);
    void MoveJoinsAboveOuterJoins();
    // A join whose condition reads a table that the joins stand on after
    // its target moves behind it: to the end of the joins of the driver
    // (of the operand's root inside a RIGHT OUTER JOIN's operand).
    void PlaceJoinsAfterWhatTheyRead();
    void BuildJoinFilters();
    void AddScanPlanLines();
    void AddJoinExecutionPlanLines();
    // A prepared copy of a condition for a cursor filter of the target of
    // a join: target columns stay, the rest become constants linked back
    // for re-evaluation per source row.
    ExprTreePtr PrepareJoinFilterTree(TQUELDAJoin& Join, TQUELDAExprToken* Condition);

    // --- Source rows and result rows (QueryManagerRows.cpp) --------------------------------------
    TQUELDAFieldValueSupplier& SourceRowSupplier() { return FSourceRowSupplier; }
    TQUELDAFieldValueSupplier& ResultRowSupplier() { return FResultRowSupplier; }
    bool EvaluateScanCondition();
    bool EvaluateTempScanCondition();
    // Both scan conditions for the current source row; where the master
    // table's read asked them already (SetMasterScanTest), its verdict.
    bool SourceRowPassesScan();
    // With On, the scan conditions become the master table's scan test
    // (asked on each record before it is copied in) where that table is
    // read alone; without, the test goes. For one walk over the rows.
    void SetMasterScanTest(bool On);
    // The master table's scan test of its record under test: both scan
    // conditions, answered from the record's bytes where they were built so
    // (SetMasterScanTest), else evaluated.
    bool MasterRecordPassesScan(const TQUELDASourceTable& Master);
    bool EvaluateHavingCondition(const std::uint8_t* ResultRecord);
    void EvaluateConstantExpression(TQUELDAExprToken& Tree);
    void EvaluateSourceExpression(TQUELDAExprToken& Tree);
    void EvaluateResultExpression(TQUELDAQueryManager& Query, const std::uint8_t* ResultRecord,
                                  TQUELDAExprToken& Tree);
    // The joined source rows: true when a row is at hand.
    bool FirstSourceRow();
    bool LastSourceRow();
    bool NextSourceRow();
    bool PriorSourceRow();
    bool RefreshSourceRow();
    void CalculateResultExpressions(std::uint8_t* ResultRecord);
    void CalculateAggregateExpressions(std::uint8_t* ResultRecord);
    void FillResultRow(std::uint8_t* ResultRecord);
    // Result columns that name a source column of the same type and size
    // are written from the source record's bytes by the field writer,
    // without the evaluator (the same bytes: see PlainColumnCopies). The
    // copies are worked out at the first row of each fill, with the
    // definitions of both fields: a row's copies read no column object.
    // A NULL, a number, a date or a Boolean, and a text that the writer
    // would neither shorten, trim nor change in case, is written here as
    // the field writer writes it (flag, value, zeros behind a text); the
    // other texts go through the writer.
    struct TQUELDAPlainColumn {
        TQUELDASourceTable* Table = nullptr; // null: evaluated
        const TQUELDAFieldDefinition* Source = nullptr;
        const TQUELDAFieldDefinition* Result = nullptr;
        enum class TBytes : std::uint8_t { Writer, Text, Boolean, Value };
        TBytes Bytes = TBytes::Writer; // how a value's bytes are written
        bool KeepBlanks = false;       // a text's trailing blanks stay
    };
    // Writes the source field's flag and value bytes `Field` into the
    // column's place in `ResultRecord`; false (nothing written) where the
    // field writer must write them.
    static bool PutPlainBytes(const TQUELDAPlainColumn& Column, const std::uint8_t* Field,
                              std::uint8_t* ResultRecord);
    void ForgetPlainColumns() { FPlainColumnsFor = nullptr; }
    const std::vector<TQUELDAPlainColumn>& PlainColumns();
    // Off: every column through the evaluator (tests compare the two).
    static inline bool PlainColumnCopies = true;
    void AccumulateGroupRow(const std::uint8_t* NewRow, std::uint8_t* GroupRow);
    void FinishAverages(std::uint8_t* ResultRecord);
    void StartRunningSums(const std::uint8_t* ResultRecord, std::vector<TQUELDAAggregateCell>& Totals);
    void AddRunningSums(std::uint8_t* ResultRecord, std::vector<TQUELDAAggregateCell>& Totals);
    void FlushSourceBlobs();

    // --- SELECT execution (QueryManagerExecute.cpp) -----------------------------------------------
    // The SELECT branch of ExecuteQuery; false when aborted.
    bool ExecuteSelect(TQUELDACursor*& ResultSet);
    // Copies the result (the master table's view for a live result) into a
    // table of that database ("" the statement's, a folder or the memory
    // database) with its indexes.
    void SaveSelectResult(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    bool ExecuteSingleRowSelect();
    bool ExecuteGroupedSelect();
    bool ExecuteDistinctSelect();
    bool ExecuteIdentitySelect();
    bool ExecutePlainSelect();
    // A plain result whose source rows come in the result's own order from
    // a table that nothing else can change meanwhile is stored as it is
    // read: the first rows at once, the others when a navigation of the
    // result needs them (see docs/performance.md).
    bool LazyFillAllowed();
    // A plain sorted result whose rows are all in the sort may hand them
    // to its cursor instead of appending them at once: nothing of the
    // statement looks at its rows afterwards.
    bool SortedRowsMayWait() const;
    // The source index FLazyOrderIndexPos gives the rows in the result's
    // order, row for row (one table, a unique index of the ORDER BY's
    // columns compared alike).
    bool OrderIndexGivesResultOrder();
    // The rows of a plain result handed one at a time to FStreamedRows as
    // they are read, none stored, where the walk of the source's primary
    // index gives them in the order the stored result would (else they are
    // stored as ExecutePlainSelect stores them). FRowsStreamed tells which.
    bool ExecuteStreamedSelect();
    bool PrimaryIndexGivesResultOrder();
    std::function<void(const std::uint8_t*)> FStreamedRows;
    bool FRowsStreamed = false;
    void StartLazyFill();
    // Appends Rows more result rows (all when negative); false when the
    // source has none left.
    bool AddLazyRows(std::int32_t Rows);
    void FinishLazyFill();
    // Forgets the rows still to come (a new run, the end of the statement).
    void DropLazyFill();
    void MergeResults();
    bool RowLimitReached(std::int32_t RowsProduced) const;
    // Statement header and trailer of the plan.
    void AddPlanHeader();
    void AddPlanTrailer();
    // IN ( SELECT ... ): a correlated sub-select is run again for the
    // outer row; then its result is filtered by the IN's value and the
    // answer is whether a row remains.
    bool SubSelectHasRows(TQUELDAExprToken& InNode, const void* RecordBuffer, std::uint32_t LocaleID,
                          TQUELDAFieldValueSupplier* Supplier) override;
    // The filter "first result column = outer value" on the result cursor:
    // built (with its plan lines) on first use, then re-evaluated with the
    // outer row's values (RecordBuffer and Supplier read the outer row).
    void BuildSubSelectFilter(TQUELDAExprToken& InNode, const void* RecordBuffer,
                              TQUELDAFieldValueSupplier* Supplier);
    // The condition of that filter: the column left, the outer value right
    // (a constant of the column's type linked to the outer expression).
    ExprTreePtr PrepareSubSelectTree(TQUELDAExprToken& InNode, const void* RecordBuffer,
                                     TQUELDAFieldValueSupplier* Supplier);
    TQUELDARecordWriter& ResultWriter();

    // --- Aggregation steps (QueryManagerAggregates.cpp) ---------------------------------------
    // The aggregation of a result column as the row-level steps see it.
    static TQUELDAAggregateColumn AggregateColumn(const TQUELDAResultField& Column);
    // The cells one source row contributes to an aggregate column.
    void PrepareAggregateValue(const TQUELDAResultField& Column, const TQUELDAExprToken& Value,
                               TQUELDAAggregateCells& Row) const;
    // One step of the fold of a new value into the accumulated one, with
    // the result column's decimals and the query's locale.
    void AccumulateValue(TQUELDAResultCalculation Kind, std::uint8_t DataType, bool AccumulatedIsNull,
                         std::vector<std::uint8_t>& Accumulated, const std::vector<std::uint8_t>& NewValue,
                         std::uint8_t Decimals) const;

    // --- Shared parsing helpers ---------------------------------------------------------------
    // A table name (plain word, "quoted" or [bracketed] name), optionally
    // followed by "\" and a second name: "database\table" is returned with
    // its backslash. 11949 naming "table name".
    std::string ParseTableName();
    // A ";" (what follows is not looked at) or the end of the text; 11949
    // naming "end of statement".
    void ParseEndOfStatement();
    // INTO table: only in the top-level query; clears FWantLiveResult.
    void ParseInto();
    // Consumes "(" tokens, counting them.
    void SkipOpenParentheses(std::int32_t& Count);

    // --- Structure fields ----------------------------------------------------------------------
    TQUELDAStatementManager* FStatementManager;
    TQUELDAQueryManager* FParentQuery = nullptr;
    TQUELDAItemList<TQUELDAQueryManager> FSubQueries{true};
    TQUELDAItemList<TQUELDAQueryManager> FMergeQueries{true};
    bool FIsOpen = false;
    std::uint8_t FQueryType = qtNone;
    bool FNoCaseIndex = false;
    bool FUniqueIndex = false;
    bool FUsingParentheses = false;

    // Results of execution.
    double FExecutionTime = 0;
    // What the source tables cost: the tables the preparation opened, and
    // the records the last execution read from them (also those a join's
    // condition or a filter then turned away).
    std::int32_t FSourceTablesOpened = 0;
    std::int64_t FSourceRecordsRead = 0;
    bool FWantLiveResult = false;
    std::int32_t FRowsAffected = 0;
    std::int32_t FMaxNumOfRows = -1;

    // SELECT analysis.
    bool FDistinctResult = false;
    bool FHasAggregateCalcs = false;
    bool FHasAvgs = false;
    bool FHasStdDevs = false;
    bool FHasRunSums = false;
    bool FHasExpressions = false;
    bool FHasBlobExpressions = false;
    bool FHasScanExpressions = false;
    bool FHasTempScanExpressions = false;
    bool FJoinedResult = false;
    bool FNoJoinOptimizations = false;
    bool FJoinOptimizeCosts = false;
    bool FNoWhereJoins = false;
    bool FHasWhereExpression = false;
    bool FHasHavingExpression = false;
    bool FOrderedResult = false;
    bool FAutoOrderedResult = false;
    bool FOrderByExistingIndex = false;
    std::uint8_t FOrderByIndexPos = 0;
    bool FOrderByContainsExpressions = false;
    TQUELDAItemList<TQUELDAOrderByField> FOrderByFields{true};
    bool FOrderByCaseInsensitive = false;
    bool FGroupedResult = false;
    TQUELDAItemList<TQUELDAGroupByField> FGroupByFields{true};
    bool FSingleRowResult = false;
    bool FSimpleFunctionResult = false;
    std::uint8_t FSimpleFunctionIndexPos = 0;
    bool FHavingResult = false;
    bool FLiveResult = false;
    bool FInPlaceResult = false;
    TQUELDASubSelectType FSubSelectType = stNone;
    TQUELDAMergeType FMergeType = mtNone;

    // Result and target.
    std::string FResultTableName;
    std::string FNewResultTableName;
    bool FResultExclusive = false;
    std::string FResultIndexName;
    std::string FResultFile;
    char FDelimiter = ',';
    bool FHeaders = false;
    std::unique_ptr<rtl::TStringList> FFields; // COLUMNS of EXPORT/IMPORT, made on first use
    std::string FDateFormat = "yyyy-mm-dd";
    std::string FTimeFormat = "hh:mm:ss.zzz ampm";
    char FDecSeparator = '.';
    bool FForceIndexRebuild = false;
    TQUELDADatabaseManager* FResultDatabaseManager = nullptr;
    TQUELDACursor* FResultCursor = nullptr;
    // The result table as CreateResultTable made it: no row written yet.
    bool FResultTableUnfilled = false;
    // A named result in a database folder, built in a scratch folder and
    // put in its table's place once complete (StagedResultTable.h).
    std::unique_ptr<TQUELDAStagedResultTable> FStagedResult;
    bool FHasBlobFields = false;

    // Sources and expressions.
    TQUELDAItemList<TQUELDASourceTable> FSourceTables{true};
    mutable std::unique_ptr<TSourceColumnIndex> FSourceColumnIndex;
    TQUELDAItemList<TQUELDASourceTable> FExtraTables{true};
    TQUELDAItemList<TQUELDASourceTable> FLastSmallestTable{false};
    TQUELDAItemList<TQUELDAJoinExpression> FJoinExpressions{true};
    TQUELDAItemList<TQUELDAResultField> FResultFields{true};
    TQUELDAItemList<TQUELDAResultField> FHiddenResultFields{false};
    TQUELDAItemList<TQUELDAUpdateField> FUpdateFields{true};
    TQUELDAItemList<TQUELDAUpdateValue> FUpdateValues{true};
    TQUELDAItemList<TQUELDACreateField> FCreateFields{true};
    TQUELDAItemList<TQUELDACreateIndex> FCreateIndexes{true};
    std::unique_ptr<TQUELDACreateIndex> FCreateTextIndex;
    bool FWhereCostSet = false;
    std::int64_t FTotalWhereCost = 0;
    ExprTreePtr FWhereExpressionTokens;
    ExprTreePtr FHavingExpressionTokens;
    ExprTreePtr FScanExpressionTokens;
    ExprTreePtr FTempScanExpressionTokens;
    // The scan conditions over the master table's record bytes for one
    // walk (SetMasterScanTest); FScanRecordTests where each condition
    // present was built so.
    std::unique_ptr<TQUELDARecordCondition> FScanRecordCondition;
    std::unique_ptr<TQUELDARecordCondition> FTempScanRecordCondition;
    bool FScanRecordTests = false;
    std::int32_t FSubSelectFilterHandle = 0;
    TQUELDAExprToken* FSubSelectInNode = nullptr; // the IN node the filter was built from
    bool FSubSelectPlanWritten = false;
    // A sub-select that reads columns of an outer query (bound through its
    // parents): its result is made again for every outer row.
    bool FCorrelated = false;
    // Such a repeated run writes no plan lines and reports no progress.
    bool FQuietRun = false;

    // Table options.
    bool FEncrypted = false;
    std::string FEncryptionPassword;
    std::int32_t FLocaleID = 0;
    std::int32_t FIndexPageSize = 4096;
    std::int32_t FBlobBlockSize = 512;
    std::string FDescription;
    std::uint16_t FUserMajorVersion = 1;
    std::uint16_t FUserMinorVersion = 0;
    std::int32_t FLastAutoInc = -1;
    bool FNoBackups = false;
    std::int32_t FCommitInterval = 0;
    bool FCommitFlush = false;
    bool FEncryptedSet = false;
    bool FLocaleIDSet = false;
    bool FIndexPageSizeSet = false;
    bool FBlobBlockSizeSet = false;
    bool FDescriptionSet = false;
    bool FUserMajorVersionSet = false;
    bool FUserMinorVersionSet = false;
    bool FCommitIntervalSet = false;

    // Limits and text index.
    std::int32_t FTopRows = -1;
    std::int32_t FRangeStart = -1;
    std::int32_t FRangeEnd = -1;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
    rtl::TStringList FStopWords;
    bool FStopWordsSet = false;
    TQUELDACharSet FSpaceChars;
    bool FSpaceCharsSet = false;
    TQUELDACharSet FIncludeChars;
    bool FIncludeCharsSet = false;

    // Rest.
    bool FSelectAllColumns = false;
    std::unique_ptr<rtl::TStringList> FTransactionTables; // START TRANSACTION WITH
    std::uint16_t FFieldCount = 0;
    std::vector<TQUELDAFieldDefinition> FFieldDefinitions;  // slots 1..FFieldCount used
    std::uint8_t FIndexCount = 0;
    // The index definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE
    // (0 primary, 31 text index), made on first use: 15 KiB that every
    // other statement would build, zero and free for nothing.
    std::unique_ptr<TQUELDAIndexSlotArray> FIndexDefinitionSlots;
    TQUELDAIndexSlotArray& IndexDefinitions();
    // Empty slots while none were made.
    const TQUELDAIndexSlotArray& IndexDefinitions() const;
    std::string FStatementText;
    bool FIdentityOnly = false;
    bool FStructureAltered = false;
    bool FContainsNonCalcFields = false;
    bool FContainsCalcFields = false;
    bool FCountAll = false;
    bool FSingleRowPrepared = false;
    bool FAborted = false;
    std::uint16_t FLastProgress = 0;
    std::int32_t FVisitedRows = 0;
    std::int32_t FLastDriverRecord = -1;
    TFieldBinder FFieldBinder = TFieldBinder::Source;
    TQUELDASourceRowSupplier FSourceRowSupplier;
    TQUELDAResultRowSupplier FResultRowSupplier{*this};
    std::unique_ptr<TQUELDARecordWriter> FResultWriter;
    // The rows of a result stored while it is read (LazyFillAllowed).
    std::uint8_t FLazyOrderIndexPos = 255; // the source index giving the ORDER BY, 255 none
    std::shared_ptr<TQUELDALazyResultRows> FLazyRows;
    bool FLazyActive = false;
    bool FLazyStarted = false;
    std::uint8_t FLazySourceIndex = 0;
    std::int32_t FLazyRowCount = 0;
    std::exception_ptr FLazyFailure;
    // A sorted result's rows that wait in the sort's runs and are appended
    // as the result is read (SortedRowsMayWait).
    std::shared_ptr<TQUELDAPendingRows> FSortedRows;
    std::vector<std::uint8_t> FPutValueWork; // PutValue's and WriteCells' value buffer
    std::vector<TQUELDAPlainColumn> FPlainColumns; // per result column (PlainColumns)
    const TQUELDACursor* FPlainColumnsFor = nullptr; // the result they were worked out for
    TQUELDAAggregateCells FGroupCells[2];     // AccumulateGroupRow's group and row
    std::vector<std::int32_t> FResultFieldNums; // result number of each visible column

    // --- Table definition and maintenance (../execute/DefinitionPrepare.cpp,
    // ../execute/DefinitionExecute.cpp) -----------------------------------------------------------
    // Field and index definition slots from the column and index items;
    // ALTER TABLE computes the table's new structure (FStructureAltered).
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    // Types 5 to 17: one table operation each, IF [NOT] EXISTS applied, the
    // cursor's events routed to the statement manager, the cursor closed
    // again on every path.
    void ExecuteDefinitionStatement();

    // --- Data changes and transactions (../execute/Modify*.cpp) --------------------------------
    void PrepareInsert();
    void PrepareUpdate();
    void PrepareDelete();
    // Types 2 to 4 and 18 to 20.
    void ExecuteModifyStatement();
    void ExecuteTransactionStatement();
    // Writes value Index (its tree evaluated) into its target column of the
    // record: NULL blanks the column (a BLOB of an UPDATE is emptied), a
    // BLOB takes the value's bytes (a text or memo without its terminating
    // zero), anything else is converted to the column's type (at most 513
    // bytes of it, a longer text cut with its terminator kept) and put.
    // 11950 "Internal error: type mismatch ..." when it does not convert.
    void WriteUpdateValue(std::int32_t Index, TQUELDACursor& Target, TQUELDARecordWriter& Writer,
                          std::uint8_t* Record, bool Update);
    // The field of the SELECT's result that INSERT ... SELECT value Index
    // reads as it is: a column of the result alone, of its target column's
    // type, neither a BLOB. Else nullptr (the value is evaluated).
    const TQUELDAFieldDefinition* InsertSelectResultField(TQUELDAQueryManager& Select, std::int32_t Index) const;
    // WriteUpdateValue of such a value, taken from the result row's bytes
    // as its evaluation would have given them.
    void WriteResultFieldValue(std::int32_t Index, const TQUELDAFieldDefinition& Field, const std::uint8_t* Row,
                               TQUELDARecordWriter& Writer, std::uint8_t* Record);
    std::vector<std::uint8_t> FModifyValueWork; // WriteResultFieldValue's and WriteUpdateValue's value buffer
    // Binds the target columns to the changed table's fields ("*" allowed
    // for INSERT: every visible field); 11949 for a column of another table
    // and when columns and values differ in number.
    void ValidateUpdateColumns(bool AllowStar);
    // Verifies each value and checks it against its column (a "?" takes
    // the column's type and stays NULL until a value is bound).
    void VerifyUpdateValues(bool SetupParameters, bool AllowUnknownTypes);
    // One value per visible column of the INSERT's sub-select: a reference
    // to the column of the sub-select's result.
    void AddInsertSelectValues();
    std::int32_t AddTableUpdateColumns(TQUELDASourceTable& Table, std::int32_t Position,
                                       const TQUELDAExprToken& Star);
    // The values' and the WHERE, scan and join verification again for the
    // parameter values bound to this execution (which it leaves as bound).
    void ReverifyConditions();

private:
    void ValidateResultColumns();
    void ValidateOrderBy();
    void ValidateGroupBy();
    // A GROUP BY or HAVING name that is a column of the source tables
    // stands for that column, whatever the select list calls its own
    // columns: the result column (visible or hidden) that holds the column
    // as it stands, or nullptr when the name is no source column or no
    // result column holds it.
    TQUELDAResultField* FindSourceResultColumn(const std::string& Name, const std::string& AliasName) const;
    // Gives every GROUP BY name that is a source column without a result
    // column of its own a hidden result column, so that the groups are
    // those of the source column.
    void AddHiddenGroupColumns();
    // Types a verified result column from its expression tree.
    void TypeResultColumn(TQUELDAResultField& Column);
    // A column that is a NULL written as such (SELECT NULL, NULL AS x).
    static bool IsNullLiteralColumn(const TQUELDAExprToken* Tree);
    // Gives such a column its type: that of the same column of the first
    // merged query (UNION, INTERSECT, EXCEPT) that is no such NULL, else
    // the type of the NULL text '' (VARCHAR).
    void TypeNullColumn(std::int32_t Position, TQUELDAExprToken& Null);
    void ValidateDistinct();
    void FindOrderByIndex();
    bool IsSingleRowResult() const;
    bool IsSimpleFunctionResult();
    void SetLiveResultFieldMapping();
    void ResolveHavingAggregates(ExprTreePtr& Tree);
    void InsertTableColumns(TQUELDASourceTable& Table, std::int32_t Position, const TQUELDAExprToken& Star);
    void BindResultColumn(TQUELDAResultField& Column, std::int32_t Position);
    bool AnalyzeWhereCondition(TQUELDAExprToken* Condition, TQUELDAExprToken* Parent, bool NoWhereJoins);
    void ApplyWhereConditions(bool FirstPass, TQUELDAExprToken* Condition);
    void ApplyWhereCondition(bool FirstPass, TQUELDAExprToken* Condition, TQUELDASourceTable& Table);
    // Whether the prepared condition (fully optimised) is the table's key
    // lookup: see TQUELDASourceTable::SetKeyLookup.
    bool WhereIsKeyLookup(const TQUELDAExprToken& Condition, TQUELDASourceTable& Table);
    TQUELDASourceTable* FindJoinSourceTable(TQUELDAExprToken* Condition, TQUELDASourceTable* Target);
    void MoveSourceTable(TQUELDASourceTable* Table, std::int32_t NewPosition);
    std::string JoinDescription() const;
    bool JoinOrderValid();
    void RowProgress(bool Final);
    void SelectResultIndex();
    void AddCannedPlanLines();
    void AddLivePlanLines();
    void AddTopRow(std::uint8_t* Row);
    void TrimToTopRows(std::int32_t Limit);
    void WriteCells(std::uint8_t* Record, const TQUELDAResultField& Column, const TQUELDAAggregateCells& Cells);
    void ReadCells(const std::uint8_t* Record, const TQUELDAResultField& Column, TQUELDAAggregateCells& Cells);
    // Writes a value into a result row field (converted to its type; a text
    // cut at 512 characters with its terminator); false when the value did
    // not convert (the field is then NULL).
    bool PutValue(std::uint8_t* Record, std::uint16_t FieldNum, const TQUELDAExprToken& Value);
    template <typename TStore>
    bool RowLoop(TStore&& Store, bool LimitByStoredRows);
    // Walks the result rows in the order of an index; Change answers 0 (keep), 1
    // (write back) or 2 (delete).
    void UpdateResultRows(std::uint8_t IndexPos, const std::function<int(std::vector<std::uint8_t>&)>& Change);
    void AddMergeIndex(TQUELDAMergeType MergeType);
    void DropMergeIndex();
    // Whether a merge may hold this many rows' hashes in memory.
    bool MergeRowsFitInMemory(std::size_t Rows) const;
    // Whether the result's rows need their record hashes: a merge looks
    // rows up by them (every operator but UNION ALL), the result is a named
    // or remote one, or an index of the result holds them ("Distinct").
    bool MergesMatchRows() const;
    // A merged query's rows held in memory for the merge instead of being
    // stored in its own result table and read back from it: the rows as
    // the table would store them, walked in the order of its primary index
    // (QueryManagerMerge.cpp). Beyond a quarter of the temporary-table
    // bound, or where two rows' keys are equal, the rows held so far are
    // stored in the table after all, in the order they came, and the merge
    // reads the table.
    struct TQUELDAHeldMergeRows {
        bool Active = false;
        std::size_t RecordSize = 0;
        std::size_t KeySize = 0;
        std::size_t Bound = 0;
        std::size_t Count = 0;
        std::vector<std::uint8_t> Rows; // RecordSize bytes each, as they came
        std::vector<std::uint8_t> Keys; // each row's primary key
        bool Ascending = true;          // every key above the one before
        std::vector<std::uint32_t> Order; // the rows by key (empty: as they came)
    };
    // Starts holding this merged query's rows where its result is only
    // read by the merge; false where its rows go into its table.
    bool HoldMergeRows();
    // Holds one row built for the result (its record ID given when the
    // source's are kept); stores the held ones when the bound is passed.
    void HoldMergeRow(const std::uint8_t* Row, bool KeepSourceIDs);
    // After the row loop: the held rows put in the index's order.
    void FinishHeldMergeRows();
    // The held rows into the result table, in the order they came.
    void StoreHeldMergeRows();
    void DropHeldMergeRows();
    TQUELDAHeldMergeRows FHeldMergeRows;
    // A compound statement's own rows and the rows its merges only append
    // (UNION ALL; UNION while no row of the result is deleted), gathered by
    // blocks with their primary keys waiting from the first row of the
    // statement's own query to the first merge that looks into the result
    // by its index, or to the merge's end: the keys then go into the empty
    // index in one build (QueryManagerMerge.cpp). Made by
    // ExecutePlainSelect, given up by ExecuteSelect at the latest.
    std::unique_ptr<TQUELDASortedResultKeys> FCompoundKeys;
    // Writes what FCompoundKeys holds (rows and keys) and gives it up;
    // raises the writes' and the index's errors.
    void FlushCompoundKeys();
    TQUELDATableManager& ResultTableManager() const;
    // Definition preparation helpers.
    void ResetDefinitions();
    std::uint16_t ResolveKeyField(const TQUELDACreateIndexField& Field);
    void FillIndexDefinition(const TQUELDACreateIndex& Item, TQUELDAIndexDefinition& Definition);
    void FillTextIndexDefinition(TQUELDAIndexDefinition& Definition);
    void FillNewField(const TQUELDACreateField& Item, TQUELDAFieldDefinition& Definition);
    TQUELDAFieldDefinition& FieldSlot(std::uint32_t Slot, const TQUELDAExprToken* At);
    void OpenSystemResultCursor(bool Exclusive);

    // Data change helpers.
    TQUELDASourceTable* ModifyColumnTable(const std::string& AliasName, const std::string& FieldName) const;
    void BindUpdateColumn(TQUELDAUpdateField& Column, TQUELDASourceTable& Table, std::uint16_t FieldNum);
    void PrepareModifyWalk(bool Update);
    void ClearStatementParameters();
    void ExecuteInsertValues();
    void ExecuteInsertSelect();
    // INSERT ... SELECT of plain columns of one other table of the same
    // database, without an order, groups, TOP or sub-selects, while no
    // record trigger is installed: the rows go into the target as the
    // SELECT reads them, not through its stored result.
    bool InsertSelectCanStream(TQUELDAQueryManager& Select) const;
    void InsertSelectRow(TQUELDAQueryManager& Select, TQUELDARecordWriter& Writer,
                         const std::vector<const TQUELDAFieldDefinition*>& ResultFields, const std::uint8_t* Row,
                         std::vector<std::uint8_t>& Record);
    void ExecuteModifyWalk(bool Update);
    void FinishModifyTransaction(TQUELDAModifyTransaction& Transaction, std::uint16_t LastReported);
    TQUELDASourceTable* FTargetTable = nullptr; // the changed table (first source table as parsed)

    // Statement readers (../parser/).
    void ParseSelect();
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseEmptyTable();
    void ParseOptimizeTable();
    void ParseExportTable();
    void ParseImportTable();
    void ParseVerifyTable();
    void ParseRepairTable();
    void ParseUpgradeTable();
    void ParseDropTable();
    void ParseRenameTable();
    void ParseDropIndex();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();

    // SELECT clause and item readers (shared with INSERT, UPDATE, DELETE).
    // Words that are never taken as a bare correlation name of a source.
    enum class TSourceContext : std::uint8_t { Select, Modify };
    void ParseSource(std::int32_t& Parentheses, TSourceContext Context);
    void ParseSourceAlias(TQUELDASourceTable& Table, TSourceContext Context);
    bool IsSourceAliasStop(TSourceContext Context) const;
    // A new source table at the current token; 11949 beyond
    // QUELDAMaxSourceTables.
    TQUELDASourceTable* NewSourceTable();
    void CheckDuplicateTableName(const TQUELDASourceTable& Table) const;
    void ParseJoins(std::int32_t& Parentheses);
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseSelectOptions();
    void ParseTop();
    void ParseLocale();
    void ParseEncrypted();
    void ParseNoJoinOptimize();
    void ParseJoinOptimizeCosts();
    void ParseNoWhereJoins();
    void ParseSetOperations();
    std::unique_ptr<TQUELDAResultField> ParseResultColumn();
    void SetAggregateColumn(TQUELDAResultField& Column, const std::string& Literal);
    void CollectAggregates(TQUELDAExprToken& Tree, bool InsideAggregate);
    std::unique_ptr<TQUELDAOrderByField> ParseOrderByItem();
    std::unique_ptr<TQUELDAGroupByField> ParseGroupByItem();
    // Runs ParseQuery of a sub-query with the parser's object context
    // switched to it (restored also on failure).
    void ParseChildQuery(TQUELDAQueryManager& Child);
    std::uint16_t NextOutputOrder() const;
    // Reads the expression at the current token with the given level and
    // options and returns it with its literal (the text it spans).
    ExprTreePtr ParseExpressionWithLiteral(bool Primary, TQUELDAParseOptions Options, std::string& Literal);

    // INSERT, UPDATE and DELETE item readers.
    std::unique_ptr<TQUELDAUpdateField> ParseUpdateColumn();
    std::unique_ptr<TQUELDAUpdateValue> ParseUpdateValue(TQUELDAParseOptions Options);
    void ParseCommitOptions();
    void ParseJoinOptions();

    // Definition statement item readers.
    void ParseColumnDefinition(TQUELDACreateField& Column, bool TypeRequired);
    void ParseColumnOptions(TQUELDACreateField& Column);
    void ParseIndexKind(TQUELDACreateIndex& Index);
    void ParseIndexFields(TQUELDACreateIndex& Index);
    void ParseIndexField(TQUELDACreateIndex& Index);
    void ParseIndexCompression(TQUELDACreateIndex& Index);
    void ParseNoKeyStats(TQUELDACreateIndex& Index);
    void ParseKeyDefinition(TQUELDACreateIndex& Index);
    enum class TConstantKind : std::uint8_t { Default, Minimum, Maximum };
    std::string ParseConstantValue(TConstantKind Kind);
    void ParseTableOptions(bool Alter);
    void ParseTextIndexOption();
    void ParseDescriptionOption();
    void ParseIndexPageSizeOption();
    void ParseBlobBlockSizeOption();
    void ParseUserVersionOption();
    void ParseLastAutoIncOption();
    void ParseNoBackupOption();
    std::string ParseOptionText();
    std::int32_t ParseIntegerToken();
    void ParseDelimiterOption();
    void ParseHeadersOption();
    void ParseColumnsOption();
    void ParseFormatOptions();
    void ParseTransferOptions();
    void ParseIfExists();
    void ParseIfNotExists();
    void ParseMaintenanceTable();
    char ParseCharacterOption();

    std::unique_ptr<TQUELDACursorDatabaseLink> FResultDatabaseLink;
    bool FResultIsOwnCursor = false;
};
