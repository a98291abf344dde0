// Query manager: state, creation and destruction, the statement-word
// dispatch of ParseQuery and PrepareQuery, the parsing helpers every
// statement reader shares, plan lines, the rights check and the names of
// the statement types.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/manager/StatementCancel.h"
#include "engine/foundation/session/Session.h"
#include "engine/sql/manager/SortedResultKeys.h"
#include "engine/sql/manager/StagedResultTable.h"
#include "engine/sql/manager/StatementManager.h"
#include "engine/storage/cursor/Cursor.h"
#include "engine/storage/cursor/CursorManagers.h"
#include "engine/storage/filters/RecordCondition.h"
#include "engine/storage/managers/DatabaseManager.h"
#include "engine/storage/records/RecordWrite.h"
#include "platform/rtl/Win1252.h"

#include <chrono>

namespace {

// What a statement of the type does to the database of its table; false
// for the statements that need no right (the transaction statements).
bool StatementEffectOf(std::uint8_t queryType, TDatabaseEffect& effect)
{
    // The effect is set just on the paths that answer true, so a caller has to test the answer
    // before using it. A CREATE TABLE counts as NewTable here, because the type alone does not
    // tell whether a table of that name exists.
    switch (queryType) {
    case qtSelect: effect = TDatabaseEffect::ReadRows; return true;
    case qtExportTable: effect = TDatabaseEffect::WriteFile; return true;
    case qtInsert: case qtImportTable: effect = TDatabaseEffect::InsertRows; return true;
    case qtUpdate: effect = TDatabaseEffect::ChangeRows; return true;
    case qtDelete: effect = TDatabaseEffect::DeleteRows; return true;
    case qtEmptyTable: effect = TDatabaseEffect::EmptyTable; return true;
    case qtCreateTable: effect = TDatabaseEffect::NewTable; return true;
    case qtCreateIndex: effect = TDatabaseEffect::AddIndex; return true;
    case qtAlterTable: effect = TDatabaseEffect::AlterTable; return true;
    case qtDropTable: effect = TDatabaseEffect::DropTable; return true;
    case qtDropIndex: effect = TDatabaseEffect::DropIndex; return true;
    case qtRenameTable: effect = TDatabaseEffect::RenameTable; return true;
    case qtOptimizeTable: case qtVerifyTable: case qtRepairTable: case qtUpgradeTable:
        effect = TDatabaseEffect::MaintainTable;
        return true;
    case qtBackup: effect = TDatabaseEffect::Backup; return true;
    case qtRestore: effect = TDatabaseEffect::Restore; return true;
    default: return false;
    }
}

// AddPlanLine breaks after one of these characters, never before it, so the blank, comma or hyphen
// stays at the end of the upper line.
bool IsWrapChar(char c) { return c == ' ' || c == ',' || c == '-'; }

} // namespace

std::string StatementTypeName(std::uint8_t QueryType)
{
    // The names stand in the numeric order of the statement types, which start at 1: type 1 is
    // "SELECT" and type 22 is "RESTORE". A new type needs its name at the matching place and a
    // higher bound in the test below.
    static const char* const kNames[] = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE TABLE", "ALTER TABLE", "EMPTY TABLE",
        "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE", "REPAIR TABLE", "UPGRADE TABLE",
        "DROP TABLE", "RENAME TABLE", "CREATE INDEX", "DROP INDEX", "START TRANSACTION", "ROLLBACK", "COMMIT",
        "BACKUP", "RESTORE",
    };
    if (QueryType >= 1 && QueryType <= 22)
        return kNames[QueryType - 1];
    return "UNKNOWN";
}

TQUELDAQueryManager::TQUELDAQueryManager(TQUELDAStatementManager* Owner)
    : FStatementManager(Owner), FFieldDefinitions(1)
{
}

TQUELDAQueryManager::~TQUELDAQueryManager()
{
    DropLazyFill();
    FFields.reset();
    FTransactionTables.reset();
    FStopWords.Clear();
    // A result cursor that is not the query's own is only let go: with the pointer cleared here,
    // CloseResultCursor further down does not get to close a cursor that belongs to someone else.
    if (!FResultIsOwnCursor) {
        FResultCursor = nullptr;
        FResultWriter.reset();
    }
    // Joins drop their filters on other tables' cursors: all of them go
    // before the first table does. The cursors close first, in the tables'
    // order, each with its filters: a join then finds its target closed and
    // does not rebuild the view of a cursor that goes anyway.
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        FSourceTables[i]->CloseCursor();
    for (std::int32_t i = 0; i < FSourceTables.Count(); ++i)
        FSourceTables[i]->FJoins.clear();
    FSourceTables.Clear();
    FExtraTables.Clear();
    FLastSmallestTable.Clear();
    FJoinExpressions.Clear();
    CloseResultCursor();
    // Hidden aggregate columns belong to the result columns once the
    // preparation has appended them; until then this list is their owner.
    for (std::int32_t i = FHiddenResultFields.Count() - 1; i >= 0; --i)
        if (FResultFields.Find(FHiddenResultFields.Item(i)) < 0)
            delete FHiddenResultFields.Item(i);
    // The loop above has to run while FResultFields is still filled. After its Clear, Find would
    // no longer see the appended hidden columns, and they would be deleted twice.
    FHiddenResultFields.Clear();
    FResultFields.Clear();
    FUpdateFields.Clear();
    FUpdateValues.Clear();
    FCreateFields.Clear();
    FCreateIndexes.Clear();
    FCreateTextIndex.reset();
    FFieldDefinitions.clear();
    FFieldCount = 0;
    FIndexDefinitionSlots.reset();
    FIndexCount = 0;
    FOrderByFields.Clear();
    FGroupByFields.Clear();
    FWhereExpressionTokens.reset();
    FHavingExpressionTokens.reset();
    FScanExpressionTokens.reset();
    FTempScanExpressionTokens.reset();
    FSubQueries.Clear();
    FMergeQueries.Clear();
}

TQUELDASessionManager* TQUELDAQueryManager::SessionManager() const
{
    // A query without a statement manager answers null here, so callers test the result, as
    // CheckEffectRights does.
    return FStatementManager ? &FStatementManager->SessionManager() : nullptr;
}

TQUELDADatabaseManager* TQUELDAQueryManager::DatabaseManager() const
{
    return FStatementManager ? &FStatementManager->DatabaseManager() : nullptr;
}

TQUELDAExprParser& TQUELDAQueryManager::Parser() const
{
    // Returns a reference and so has no way to answer "none": the query must have a statement
    // manager, and that one a parser. The same holds for Verifier.
    return *FStatementManager->ExpressionParser();
}

TQUELDAExprVerifier& TQUELDAQueryManager::Verifier() const
{
    return *FStatementManager->ExpressionVerifier();
}

std::uint16_t TQUELDAQueryManager::ProgressPercent() const
{
    return FStatementManager ? FStatementManager->ProgressPercent() : 100;
}

bool TQUELDAQueryManager::GeneratePlan() const
{
    // A query adds to the plan only when its statement manager wants one and neither the query nor
    // one of its ancestors runs quietly.
    return FStatementManager && FStatementManager->GeneratePlan() && !InQuietRun();
}

bool TQUELDAQueryManager::InQuietRun() const
{
    // Climbs from this query through its parents, so a quiet run of an outer query silences the
    // queries nested in it as well. The links are set by ParseQuery; before that call, a query
    // does not yet know its parent.
    for (const TQUELDAQueryManager* query = this; query; query = query->FParentQuery)
        if (query->FQuietRun)
            return true;
    return false;
}

void TQUELDAQueryManager::AddSubQuery(std::unique_ptr<TQUELDAQueryManager> NewSubQuery)
{
    FSubQueries.Append(std::move(NewSubQuery));
}

void TQUELDAQueryManager::AddMergeQuery(std::unique_ptr<TQUELDAQueryManager> NewMergeQuery)
{
    FMergeQueries.Append(std::move(NewMergeQuery));
}

// --- Dispatch ------------------------------------------------------------------------------

void TQUELDAQueryManager::ParseQuery(TQUELDAQueryManager* CallingQuery)
{
    // An open query keeps its type, parent and statement text; nothing is read from the parser.
    if (FIsOpen)
        return;
    FParentQuery = CallingQuery;
    TQUELDAExprParser& p = Parser();
    // A parenthesis may open a SELECT and no other statement. It is passed before the marks are
    // set, so that the marked text begins with the word SELECT, and FUsingParentheses records that
    // it was there.
    if (p.Token() == '(') {
        p.NextToken();
        p.MarkStatement();
        p.MarkExpression();
        FUsingParentheses = true;
        if (!p.CheckTokenSymbol("SELECT"))
            p.ExpectedExpressionError("SELECT", false);
        FQueryType = qtSelect;
    } else {
        p.MarkStatement();
        p.MarkExpression();
        // Passes the current word and demands the second one, but does not pass that. The branches
        // below likewise stop on the last word they recognise, so that the single NextToken after
        // them moves on for all statement types alike.
        auto two = [&p](const char* second, const char* expected) {
            p.NextToken();
            if (!p.CheckTokenSymbol(second))
                p.ExpectedExpressionError(expected, false);
        };
        if (p.CheckTokenSymbol("SELECT")) {
            FQueryType = qtSelect;
        } else if (p.CheckTokenSymbol("INSERT")) {
            FQueryType = qtInsert;
        } else if (p.CheckTokenSymbol("UPDATE")) {
            FQueryType = qtUpdate;
        } else if (p.CheckTokenSymbol("DELETE")) {
            FQueryType = qtDelete;
        } else if (p.CheckTokenSymbol("CREATE")) {
            p.NextToken();
            if (p.CheckTokenSymbol("TABLE")) {
                FQueryType = qtCreateTable;
            } else if (p.CheckTokenSymbol("INDEX")) {
                FQueryType = qtCreateIndex;
            } else if (p.CheckTokenSymbol("UNIQUE")) {
                // UNIQUE and NOCASE settle the type already. The token stays on that word, so
                // whatever follows it, the word INDEX included, is left to ParseCreateIndex.
                FQueryType = qtCreateIndex;
                FUniqueIndex = true;
            } else if (p.CheckTokenSymbol("NOCASE")) {
                FQueryType = qtCreateIndex;
                FNoCaseIndex = true;
            } else {
                p.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
            }
        } else if (p.CheckTokenSymbol("DROP")) {
            p.NextToken();
            if (p.CheckTokenSymbol("TABLE"))
                FQueryType = qtDropTable;
            else if (p.CheckTokenSymbol("INDEX"))
                FQueryType = qtDropIndex;
            else
                p.ExpectedExpressionError("TABLE or INDEX", false);
        } else if (p.CheckTokenSymbol("START")) {
            two("TRANSACTION", "TRANSACTION");
            FQueryType = qtStartTransaction;
        } else if (p.CheckTokenSymbol("ROLLBACK")) {
            FQueryType = qtRollback;
        } else if (p.CheckTokenSymbol("COMMIT")) {
            FQueryType = qtCommit;
        } else {
            // Statements whose second word is TABLE, so the first word is enough to find the type.
            static const struct {
                const char* First;
                std::uint8_t Type;
            } kTableStatements[] = {
                {"ALTER", qtAlterTable}, {"EMPTY", qtEmptyTable}, {"OPTIMIZE", qtOptimizeTable},
                {"EXPORT", qtExportTable}, {"IMPORT", qtImportTable}, {"VERIFY", qtVerifyTable},
                {"REPAIR", qtRepairTable}, {"UPGRADE", qtUpgradeTable}, {"RENAME", qtRenameTable},
            };
            for (const auto& statement : kTableStatements)
                if (p.CheckTokenSymbol(statement.First)) {
                    two("TABLE", "TABLE");
                    FQueryType = statement.Type;
                    break;
                }
            // A type still at qtNone means that none of the first words matched. The transaction,
            // CREATE and DROP branches do not come through here, as they report their own errors.
            if (FQueryType == qtNone)
                p.ExpectedExpressionError("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                                          "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, "
                                          "or COMMIT",
                                          false);
        }
    }
    p.NextToken();
    // The marked words, such as "create table", become the context "CREATE TABLE SQL statement".
    // Parser and verifier both get it before the reader runs, so that errors raised while it reads
    // can name the kind of statement.
    const std::string context = rtl::UpperCase(p.ExpressionAsString()) + " SQL statement";
    p.FErrorContext = context;
    Verifier().FErrorContext = context;

    switch (FQueryType) {
    case qtSelect: ParseSelect(); break;
    case qtInsert: ParseInsert(); break;
    case qtUpdate: ParseUpdate(); break;
    case qtDelete: ParseDelete(); break;
    case qtCreateTable: ParseCreateTable(); break;
    case qtAlterTable: ParseAlterTable(); break;
    case qtEmptyTable: ParseEmptyTable(); break;
    case qtOptimizeTable: ParseOptimizeTable(); break;
    case qtExportTable: ParseExportTable(); break;
    case qtImportTable: ParseImportTable(); break;
    case qtVerifyTable: ParseVerifyTable(); break;
    case qtRepairTable: ParseRepairTable(); break;
    case qtUpgradeTable: ParseUpgradeTable(); break;
    case qtDropTable: ParseDropTable(); break;
    case qtRenameTable: ParseRenameTable(); break;
    case qtCreateIndex: ParseCreateIndex(); break;
    case qtDropIndex: ParseDropIndex(); break;
    case qtStartTransaction: ParseStartTransaction(); break;
    case qtRollback: ParseRollback(); break;
    case qtCommit: ParseCommit(); break;
    default: break;
    }
    // Taken last, when the reader has moved the parser over its statement; earlier the text would
    // be incomplete.
    FStatementText = p.StatementAsString();
}

void TQUELDAQueryManager::ParseChildQuery(TQUELDAQueryManager& Child)
{
    TQUELDAExprParser& p = Parser();
    TQUELDAExprVerifier& v = Verifier();
    // Parent and child read from the same parser and verifier, and the child's ParseQuery sets its
    // own marks and error contexts. Without saving them here and putting them back afterwards, the
    // parent would go on with the child's, and its statement text would start in the wrong place.
    const TQUELDAExprParser::TMarks marks = p.SaveMarks();
    const std::string parserContext = p.FErrorContext;
    const std::string verifierContext = v.FErrorContext;
    TQUELDABaseObject* previous = p.FObjectContext;
    p.FObjectContext = &Child;
    try {
        Child.ParseQuery(this);
    } catch (...) {
        // The parser must not keep pointing at a child that may be destroyed while the exception
        // travels up. The marks and error contexts are left as the child set them.
        p.FObjectContext = previous;
        throw;
    }
    p.FObjectContext = previous;
    p.RestoreMarks(marks);
    p.FErrorContext = parserContext;
    v.FErrorContext = verifierContext;
}

void TQUELDAQueryManager::PrepareQuery()
{
    // A sub-select may read the columns of this statement's tables (a
    // correlated IN): they are open before the sub-selects bind theirs.
    const bool readsOuterRows = FQueryType == qtSelect || FQueryType == qtUpdate || FQueryType == qtDelete;
    // The tables are opened at most once, at the first sub-select found. For other statement types
    // the condition is false from the start and the loop does not run.
    for (std::int32_t i = 0; readsOuterRows && i < FSubQueries.Count(); ++i)
        if (FSubQueries[i]->FSubSelectType == stSubSelect) {
            OpenSourceTables();
            break;
        }
    // Each part is prepared in its turn, and a UNION of thousands of
    // queries stops between two of them where its work is cancelled (the
    // server stops, the client went, a memory bound).
    for (std::int32_t i = 0; i < FSubQueries.Count(); ++i) {
        QUELDACheckCancel();
        FSubQueries[i]->PrepareQuery();
    }
    for (std::int32_t i = 0; i < FMergeQueries.Count(); ++i) {
        QUELDACheckCancel();
        FMergeQueries[i]->PrepareQuery();
    }
    // The sub-queries and merged queries are prepared by now, so the statement's own preparation
    // can build on them.
    switch (FQueryType) {
    // These statements need nothing more than their table opened; the work itself is done in
    // ExecuteDefinitionStatement.
    case qtEmptyTable: case qtOptimizeTable: case qtExportTable: case qtImportTable: case qtVerifyTable:
    case qtRepairTable: case qtUpgradeTable: case qtDropTable: case qtRenameTable: case qtDropIndex:
        OpenResultTable();
        break;
    case qtSelect:
        PrepareSelect();
        break;
    case qtCreateTable: PrepareCreateTable(); break;
    case qtCreateIndex: PrepareCreateIndex(); break;
    case qtAlterTable: PrepareAlterTable(); break;
    case qtInsert: PrepareInsert(); break;
    case qtUpdate: PrepareUpdate(); break;
    case qtDelete: PrepareDelete(); break;
    // The transaction statements have nothing to prepare.
    default:
        break;
    }
}

bool TQUELDAQueryManager::ExecuteQuery(TQUELDACursor*& ResultSet)
{
    // Cleared first, so that the caller finds null after a statement that yields no cursor or
    // after an exception.
    ResultSet = nullptr;
    if (FQueryType == qtSelect && FStagedResult) {
        // What goes wrong in the scratch folder is told of the table.
        try {
            return ExecuteSelect(ResultSet);
        } catch (const EQUELDAEngineError& e) {
            // This relies on Rethrow raising: if it came back, control would reach the plain
            // branch below and run the SELECT a second time.
            FStagedResult->Rethrow(e);
        }
    }
    // A SELECT leaves here, before the clock and the plan header, so ExecuteSelect has to see to
    // both itself; the lines below serve the other statements.
    if (FQueryType == qtSelect)
        return ExecuteSelect(ResultSet);
    // A steady clock, so that setting the system time during a long statement does not distort the
    // measured seconds. When the statement raises, neither the execution time nor the plan trailer
    // is written.
    const auto started = std::chrono::steady_clock::now();
    AddPlanHeader();
    switch (FQueryType) {
    case qtInsert: case qtUpdate: case qtDelete:
        ExecuteModifyStatement();
        break;
    case qtCreateTable: case qtAlterTable: case qtEmptyTable: case qtOptimizeTable: case qtExportTable:
    case qtImportTable: case qtVerifyTable: case qtRepairTable: case qtUpgradeTable: case qtDropTable:
    case qtRenameTable: case qtCreateIndex: case qtDropIndex:
        ExecuteDefinitionStatement();
        break;
    case qtStartTransaction: case qtRollback: case qtCommit:
        ExecuteTransactionStatement();
        break;
    default:
        ExecuteError("Execution of " + StatementTypeName(FQueryType) + " statements is not available");
    }
    FExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    AddPlanTrailer();
    // False tells the caller that the statement was aborted, as opposed to failed, which arrives
    // as an exception.
    return !FAborted;
}

void TQUELDAQueryManager::SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                            bool SendProgress)
{
    if (FQueryType == qtSelect) {
        SaveSelectResult(NewDatabaseName, NewTableName, SendProgress);
        return;
    }
    ExecuteError("Saving the result of " + StatementTypeName(FQueryType) + " statements is not available");
}

void TQUELDAQueryManager::ExecuteError(const std::string& ErrorMessage) const
{
    // This and the event forwarders below use FStatementManager without a test, so they are for
    // queries that have an owner.
    FStatementManager->ExecuteError(ErrorMessage);
}

void TQUELDAQueryManager::DoAbortProgress(std::uint16_t PercentDone, bool& Abort)
{
    // Abort goes through by reference, so the answer given further up comes back to the loop that
    // asked. Continue and StopAsking in DoDataLost work the same way.
    FStatementManager->DoAbortProgress(PercentDone, Abort);
}

void TQUELDAQueryManager::DoProgress(std::uint16_t PercentDone)
{
    FStatementManager->DoProgress(PercentDone);
}

void TQUELDAQueryManager::DoSteppedProgress(const std::string& Step, std::uint16_t PercentDone)
{
    FStatementManager->DoSteppedProgress(Step, PercentDone);
}

void TQUELDAQueryManager::DoDataLost(std::uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                     bool& StopAsking)
{
    FStatementManager->DoDataLost(Cause, ContextInfo, Continue, StopAsking);
}

void TQUELDAQueryManager::DoLog(const std::string& LogMessage)
{
    FStatementManager->DoLog(LogMessage);
}

// --- Plan lines and rights ---------------------------------------------------------------------

void TQUELDAQueryManager::AddPlanLine(const std::string& Text)
{
    // The text is collected character by character into line, and finished lines move to wrapped.
    // lastBreak counts the characters up to and including the last wrap character of line; npos
    // means there is none, and then a word longer than 80 characters stays whole.
    constexpr std::size_t kWidth = 80;
    std::string wrapped;
    std::size_t lastBreak = std::string::npos;
    std::string line;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            wrapped += line + "\r\n";
            line.clear();
            // A "\r\n" pair counts as one line break; a lone "\r" or "\n" is written as "\r\n"
            // too.
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
            lastBreak = std::string::npos;
            continue;
        }
        line += c;
        if (IsWrapChar(c))
            lastBreak = line.size();
        // With a blank as the 75th character, the 81st triggers the cut: 75 characters go out and
        // 6 begin the next line. When the 81st is itself a wrap character, lastBreak equals the
        // size and the cut waits for the next other character, since nothing would be left over
        // for a new line.
        if (line.size() > kWidth && lastBreak != std::string::npos && lastBreak < line.size()) {
            wrapped += line.substr(0, lastBreak) + "\r\n";
            line.erase(0, lastBreak);
            lastBreak = std::string::npos;
            for (std::size_t k = 0; k < line.size(); ++k)
                if (IsWrapChar(line[k]))
                    lastBreak = k + 1;
        }
    }
    wrapped += line;
    // The wrapped text is added as one entry with its line breaks inside, and the last line gets
    // none.
    FStatementManager->Plan().Add(wrapped);
}

void TQUELDAQueryManager::CheckStatementRights(TQUELDADatabaseManager& Database)
{
    TDatabaseEffect effect{};
    // Types without an effect, such as COMMIT, ask for no right.
    if (StatementEffectOf(FQueryType, effect))
        CheckEffectRights(Database, effect);
}

void TQUELDAQueryManager::CheckEffectRights(TQUELDADatabaseManager& Database, TDatabaseEffect Effect)
{
    TQUELDASessionManager* session = SessionManager();
    // Rights are checked only in a server's session. In the call below, the leading :: picks the
    // free function; without it the name would find this method, which takes other parameters.
    if (session != nullptr && session->GetIsServer())
        ::CheckEffectRights(*session, Database, Effect);
}

// --- Shared parsing helpers ----------------------------------------------------------------------

std::string TQUELDAQueryManager::ParseTableName()
{
    TQUELDAExprParser& p = Parser();
    if (!p.TokenIsSymbol())
        p.ExpectedExpressionError("table name", false);
    std::string name = p.TokenAsString();
    p.NextToken();
    if (p.Token() == '\\') {
        p.NextToken();
        if (!p.TokenIsSymbol())
            p.ExpectedExpressionError("table name", false);
        name += "\\" + p.TokenAsString();
        p.NextToken();
    }
    return name;
}

void TQUELDAQueryManager::ParseEndOfStatement()
{
    TQUELDAExprParser& p = Parser();
    if (p.Token() == ';')
        return; // what follows the ";" is the caller's
    // Checking for the end catches leftovers such as a misspelt clause, which the reader would
    // otherwise leave unread without an error.
    if (p.Token() != tkEnd)
        p.ExpectedExpressionError("end of statement", false);
}

void TQUELDAQueryManager::ParseInto()
{
    TQUELDAExprParser& p = Parser();
    // INTO is optional: without it the token stays where it is and the result settings do not
    // change.
    if (!p.CheckTokenSymbol("INTO"))
        return;
    // Just the outermost query may name a result table. ParseQuery sets FParentQuery before it
    // calls a reader, so the test already holds here.
    if (FParentQuery)
        p.InvalidExpressionError(false);
    p.NextToken();
    FResultTableName = ParseTableName();
    // Rows that go into a named table are a copy, so a live result is no longer asked for.
    FWantLiveResult = false;
}

void TQUELDAQueryManager::SkipOpenParentheses(std::int32_t& Count)
{
    // Count is added to, not set, so the caller must give it a starting value; "((" raises it by
    // 2.
    while (Parser().SkipToken('('))
        ++Count;
}
