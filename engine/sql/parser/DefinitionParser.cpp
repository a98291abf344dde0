// The table definition readers of the query manager: CREATE TABLE, CREATE
// INDEX and ALTER TABLE with their column definitions, column options,
// index definitions and table options. Syntax only: types are checked as
// SQL data types here, column values and names against the table later.
#include "engine/sql/manager/QueryManager.h"

#include "engine/expr/evaluator/ExprEvaluator.h"
#include "engine/expr/parser/ExprParser.h"
#include "engine/expr/verifier/ExprVerifier.h"
#include "engine/sql/manager/StatementManager.h"

namespace {

// Turns the tokens of CREATE TABLE, CREATE INDEX and ALTER TABLE into entries of FCreateFields and
// FCreateIndexes and into table settings on the query manager. The readers share one token
// position: each tests the current token, consumes what belongs to it and leaves the next token to
// its successor. The three statement readers call the column, key and index readers and finish
// with ParseEndOfStatement; table options come last in CREATE TABLE and ALTER TABLE. Optional
// clauses are tested in one fixed order, so a clause written too late stays unread and meets the
// next required token. Many settings carry a second flag ending in Set, which tells a given value
// from a default.
bool IsAnyWord(const TQUELDAExprParser& p, std::initializer_list<const char*> words)
{
    // The token is only tested here, not consumed, so the reader called next still sees the word
    // that matched.
    for (const char* word : words)
        if (p.CheckTokenSymbol(word))
            return true;
    return false;
}

} // namespace

// Leaves the position alone when IF is absent. Once IF is seen, EXISTS is required, and the flag
// is set only after both words are read.
void TQUELDAQueryManager::ParseIfExists()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("IF"))
        return;
    p.NextToken();
    p.ErrorIfNotSymbol("EXISTS");
    p.NextToken();
    FOnlyIfExists = true;
}

// The flag belongs to the whole statement. ALTER TABLE reads the same words for a single column
// itself, because there they must be stored on that column's entry.
void TQUELDAQueryManager::ParseIfNotExists()
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("IF"))
        return;
    p.NextToken();
    p.ErrorIfNotSymbol("NOT");
    p.NextToken();
    p.ErrorIfNotSymbol("EXISTS");
    p.NextToken();
    FOnlyIfNotExists = true;
}

// Reads columns, then at most one table-level key, then the table options, all inside the same
// parentheses. The key and the options are not separated by a comma: PRIMARY KEY (id) DESCRIPTION
// 'x' is read in one go.
void TQUELDAQueryManager::ParseCreateTable()
{
    TQUELDAExprParser& p = Parser();
    ParseIfNotExists();
    FResultTableName = ParseTableName();
    p.ErrorIfNotSkipToken('(');
    // One of these words at the start of a list item ends the column list. After "a INTEGER," the
    // word DESCRIPTION therefore starts the table's description, while without that comma it would
    // be read as the description of column a. An immediate ')' gives an empty column list.
    while (!IsAnyWord(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE",
                          "ENCRYPTED", "USER"}) &&
           p.Token() != ')') {
        TQUELDACreateField& column = *FCreateFields.Append(std::make_unique<TQUELDACreateField>(this));
        ParseColumnDefinition(column, true);
        if (p.Token() != ',')
            ParseColumnOptions(column);
        // Without a comma the column list is over, and whatever follows must be a key, a table
        // option or the closing parenthesis.
        if (!p.SkipToken(','))
            break;
    }
    if (IsAnyWord(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        TQUELDACreateIndex& key = *FCreateIndexes.Append(std::make_unique<TQUELDACreateIndex>(this));
        // The position is taken before ParseKeyDefinition moves on, so it marks the first word of
        // the key clause.
        key.FLine = p.TokenLine();
        key.FColumn = p.TokenColumn();
        ParseKeyDefinition(key);
    }
    ParseTableOptions(false);
    p.ErrorIfNotSkipToken(')');
    ParseEndOfStatement();
}

// Reads the whole key clause, for example CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (id) COMPRESS
// FULL NOKEYSTATS. The caller creates the entry and sets its position and its add or redefine
// flags beforehand; FIndexName is not filled in here.
void TQUELDAQueryManager::ParseKeyDefinition(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("CONSTRAINT")) {
        p.NextToken();
        p.NextToken(); // the constraint's name is not kept
    }
    // PRIMARY KEY stays required after these words, so a table-level UNIQUE (a) is refused by the
    // check that follows.
    ParseIndexKind(Index);
    p.ErrorIfNotSymbol("PRIMARY");
    p.NextToken();
    p.ErrorIfNotSymbol("KEY");
    p.NextToken();
    ParseIndexFields(Index);
    ParseIndexCompression(Index);
    ParseNoKeyStats(Index);
}

// Reads a column name and its data type. Called a second time for the same column, it stores the
// name as the new name, which is how REDEFINE renames. With TypeRequired false the type may be
// missing, and the type fields of the column then keep their values.
void TQUELDAQueryManager::ParseColumnDefinition(TQUELDACreateField& Column, bool TypeRequired)
{
    TQUELDAExprParser& p = Parser();
    std::string literal;
    ExprTreePtr name = ParseExpressionWithLiteral(true, 0, literal);
    Verifier().CheckFieldTokenType(*name);
    // A filled FExpressionTokens means the first name has already been read. This is the only
    // thing that separates the two calls, so the first call must have stored its tree.
    const bool isNewName = Column.FExpressionTokens != nullptr;
    // The reference is taken before the tree is moved into the column. The move hands over
    // ownership and not the node itself, so the type can still be parsed into the same node below.
    TQUELDAExprToken& token = *name;
    if (isNewName) {
        Column.FNewExpressionTokens = std::move(name);
        Column.FNewExpressionLiteral = literal;
    } else {
        Column.FExpressionTokens = std::move(name);
        Column.FExpressionLiteral = literal;
        Column.FFieldName = token.FFieldName;
    }
    if (p.ParseDataTypeExpression(token, 0, !TypeRequired)) {
        Verifier().VerifyDataTypeToken(token);
        Column.FDataType = token.FDataType;
        Column.FSubType = token.FSubType;
        // For strings the length is one less than the data size: a data size of 21 gives a length
        // of 20. The byte types use the full size.
        if (token.FDataType == dtString)
            Column.FLength = static_cast<std::uint16_t>(token.DataSize() - 1);
        else if (token.FDataType == dtBytes || token.FDataType == dtVarBytes)
            Column.FLength = static_cast<std::uint16_t>(token.DataSize());
        if (token.FDataType == dtDecimal)
            Column.FDecimals = token.FDataDecimals;
    }
    if (isNewName)
        Column.FNewFieldName = token.FFieldName;
}

// Each option is tested once, in the order written here. In CREATE TABLE, DEFAULT 1 NOT NULL
// leaves NOT unread, and the check for the closing parenthesis then refuses it.
void TQUELDAQueryManager::ParseColumnOptions(TQUELDACreateField& Column)
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("DESCRIPTION")) {
        p.NextToken();
        Column.FDescription = p.TokenAsString();
        Column.FDescriptionSet = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOT")) {
        p.NextToken();
        p.ErrorIfNotSymbol("NULL");
        p.NextToken();
        Column.FRequired = true;
        // FRequired alone can't tell an explicit NULLABLE from no option at all, since both may
        // leave it false; the Set flag records that one was written.
        Column.FRequiredSet = true;
    } else if (p.CheckTokenSymbol("NULLABLE")) {
        p.NextToken();
        Column.FRequired = false;
        Column.FRequiredSet = true;
    }
    if (p.CheckTokenSymbol("PRIMARY") || p.CheckTokenSymbol("UNIQUE")) {
        // In ALTER TABLE a column-level key would replace the table's
        // primary key; keys are changed there by ADD/REDEFINE PRIMARY KEY.
        if (Column.FAddField || Column.FRedefineField)
            p.InvalidExpressionError(false);
        // A column-level key becomes an ordinary entry of FCreateIndexes with a single field, so
        // it sits in the same list as a table-level key.
        auto index = std::make_unique<TQUELDACreateIndex>(this);
        index->FLine = p.TokenLine();
        index->FColumn = p.TokenColumn();
        if (p.CheckTokenSymbol("PRIMARY")) {
            p.NextToken();
            p.ErrorIfNotSymbol("KEY");
        } else {
            // UNIQUE creates an index named after its column: "code INTEGER UNIQUE" gives a unique
            // index called code. PRIMARY KEY sets neither the name nor FUnique.
            index->FUnique = true;
            index->FIndexName = Column.FFieldName;
        }
        // Consumes KEY in the primary case and UNIQUE in the other, as both branches stop on their
        // last word.
        p.NextToken();
        auto field = std::make_unique<TQUELDACreateIndexField>(this);
        // Only the name and the literal are copied; the column keeps ownership of its expression
        // tree, unlike in ParseIndexField, where the field takes it.
        field->FFieldName = Column.FFieldName;
        field->FExpressionLiteral = Column.FExpressionLiteral;
        index->FFieldsList.Append(std::move(field));
        FCreateIndexes.Append(std::move(index));
    }
    if (p.CheckTokenSymbol("DEFAULT")) {
        p.NextToken();
        Column.FDefaultValue = ParseConstantValue(TConstantKind::Default);
        Column.FDefaultValueSet = true;
    }
    if (p.CheckTokenSymbol("MIN") || p.CheckTokenSymbol("MINIMUM")) {
        p.NextToken();
        Column.FMinimumValue = ParseConstantValue(TConstantKind::Minimum);
        Column.FMinimumValueSet = true;
    }
    if (p.CheckTokenSymbol("MAX") || p.CheckTokenSymbol("MAXIMUM")) {
        p.NextToken();
        Column.FMaximumValue = ParseConstantValue(TConstantKind::Maximum);
        Column.FMaximumValueSet = true;
    }
    if (p.CheckTokenSymbol("CHARCASE")) {
        p.NextToken();
        if (p.CheckTokenSymbol("UPPER"))
            Column.FCharCase = 2;
        else if (p.CheckTokenSymbol("LOWER"))
            Column.FCharCase = 1;
        else if (p.CheckTokenSymbol("NOCHANGE"))
            Column.FCharCase = 0;
        else
            p.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
        Column.FCharCaseSet = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("COMPRESS")) {
        p.NextToken();
        const std::int32_t level = ParseIntegerToken();
        // Caps the level before narrowing it to one byte: 300 is stored as 255, where a plain cast
        // would give 44.
        Column.FCompression = static_cast<std::uint8_t>(level > 255 ? 255 : level);
        Column.FCompressionSet = true;
    }
}

// Returns the constant as text without evaluating it or comparing it with the column's type. Words
// such as CURRENT_DATE are returned as written. Kind affects only the wording of the error.
std::string TQUELDAQueryManager::ParseConstantValue(TConstantKind Kind)
{
    TQUELDAExprParser& p = Parser();
    std::string value;
    if (IsAnyWord(p, {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE", "FALSE"})) {
        value = p.TokenLiteralString();
    } else if (p.TokenIsString()) {
        value = p.TokenAsString();
    } else if (p.Token() == tkInteger || p.Token() == tkReal) {
        value = p.TokenLiteralString();
    } else if (p.Token() == '-' || p.Token() == '+') {
        // The sign is a token of its own, so it is joined to the text of the token after it: '-'
        // followed by 5 gives "-5".
        value = std::string(1, p.Token());
        p.NextToken();
        value += p.TokenLiteralString();
    } else {
        // Indexed by the numeric value of Kind, so these texts must stay in the order of the
        // TConstantKind values.
        static const char* const kNames[] = {"default expression", "minimum expression", "maximum expression"};
        p.ExpectedExpressionError(kNames[static_cast<int>(Kind)], false);
    }
    p.NextToken();
    return value;
}

// Both words are optional, but UNIQUE must come before NOCASE; in the reverse order UNIQUE is left
// for the caller's next check. Absent words leave the flags as they were, which ParseCreateIndex
// relies on.
void TQUELDAQueryManager::ParseIndexKind(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("UNIQUE")) {
        Index.FUnique = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOCASE")) {
        Index.FCaseInsensitive = true;
        p.NextToken();
    }
}

// Requires at least one field, since the loop body runs before the comma test. The text index has
// its own loop because it accepts empty parentheses.
void TQUELDAQueryManager::ParseIndexFields(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    p.ErrorIfNotSkipToken('(');
    do {
        ParseIndexField(Index);
    } while (p.SkipToken(','));
    p.ErrorIfNotSkipToken(')');
}

void TQUELDAQueryManager::ParseIndexField(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    auto field = std::make_unique<TQUELDACreateIndexField>(this);
    ExprTreePtr name = ParseExpressionWithLiteral(true, 0, field->FExpressionLiteral);
    Verifier().CheckFieldTokenType(*name);
    if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
        p.NextToken();
    } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
        field->FDescending = true;
        p.NextToken();
    }
    // The name has to be copied before the tree is moved, because the pointer is empty afterwards.
    // Without DESC or DESCENDING the field keeps its default direction.
    field->FFieldName = name->FFieldName;
    field->FExpressionTokens = std::move(name);
    Index.FFieldsList.Append(std::move(field));
}

// Stores a level and not the word: NONE is 0, DUPBYTE 1, TRAILBYTE 2 and FULL 3. Without COMPRESS
// the entry keeps its default level.
void TQUELDAQueryManager::ParseIndexCompression(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("COMPRESS"))
        return;
    p.NextToken();
    if (p.CheckTokenSymbol("FULL"))
        Index.FCompressionLevel = 3;
    else if (p.CheckTokenSymbol("DUPBYTE"))
        Index.FCompressionLevel = 1;
    else if (p.CheckTokenSymbol("TRAILBYTE"))
        Index.FCompressionLevel = 2;
    else if (p.CheckTokenSymbol("NONE"))
        Index.FCompressionLevel = 0;
    else
        p.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    p.NextToken();
}

void TQUELDAQueryManager::ParseNoKeyStats(TQUELDACreateIndex& Index)
{
    TQUELDAExprParser& p = Parser();
    if (!p.CheckTokenSymbol("NOKEYSTATS"))
        return;
    Index.FNoKeyStats = true;
    p.NextToken();
}

void TQUELDAQueryManager::ParseCreateIndex()
{
    TQUELDAExprParser& p = Parser();
    TQUELDACreateIndex& index = *FCreateIndexes.Append(std::make_unique<TQUELDACreateIndex>(this));
    index.FLine = p.TokenLine();
    index.FColumn = p.TokenColumn();
    // FUniqueIndex and FNoCaseIndex must be set before this reader runs. They are copied first,
    // and ParseIndexKind can then only switch further flags on.
    index.FUnique = FUniqueIndex;
    index.FCaseInsensitive = FNoCaseIndex;
    ParseIndexKind(index);
    // With either flag set, INDEX is still to be read. If FUniqueIndex is set and the current
    // token is NOCASE, ParseIndexKind takes NOCASE and INDEX is expected here.
    if (FUniqueIndex || FNoCaseIndex) {
        p.ErrorIfNotSymbol("INDEX");
        p.NextToken();
    }
    ParseIfNotExists();
    if (!p.TokenIsSymbol())
        p.ExpectedExpressionError("index name", false);
    index.FIndexName = p.TokenAsString();
    p.NextToken();
    p.ErrorIfNotSymbol("ON");
    p.NextToken();
    FResultTableName = ParseTableName();
    ParseIndexFields(index);
    ParseIndexCompression(index);
    ParseNoKeyStats(index);
    ParseEndOfStatement();
}

// Reads a comma-separated list of ADD, REDEFINE and DROP actions, then the table options. Every
// action appends one entry, to FCreateIndexes for keys or FCreateFields for columns, with flags
// that say what is to be done.
void TQUELDAQueryManager::ParseAlterTable()
{
    TQUELDAExprParser& p = Parser();
    ParseIfExists();
    FResultTableName = ParseTableName();
    while (IsAnyWord(p, {"ADD", "REDEFINE", "DROP"})) {
        const bool add = p.CheckTokenSymbol("ADD");
        const bool redefine = p.CheckTokenSymbol("REDEFINE");
        // Taken before the action word is consumed, so a key entry points at ADD, REDEFINE or DROP
        // and not at the key clause.
        const std::int32_t line = p.TokenLine();
        const std::int32_t column = p.TokenColumn();
        p.NextToken();
        if (add || redefine) {
            if (IsAnyWord(p, {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
                TQUELDACreateIndex& key = *FCreateIndexes.Append(std::make_unique<TQUELDACreateIndex>(this));
                key.FAddIndex = add;
                key.FRedefineIndex = redefine;
                key.FLine = line;
                key.FColumn = column;
                ParseKeyDefinition(key);
            } else {
                if (p.CheckTokenSymbol("COLUMN"))
                    p.NextToken();
                TQUELDACreateField& field = *FCreateFields.Append(std::make_unique<TQUELDACreateField>(this));
                field.FAddField = add;
                field.FRedefineField = redefine;
                // REDEFINE accepts only IF EXISTS and ADD only IF NOT EXISTS. The result goes to
                // this column's entry, so other actions of the statement are unaffected.
                if (redefine && p.CheckTokenSymbol("IF")) {
                    p.NextToken();
                    p.ErrorIfNotSymbol("EXISTS");
                    p.NextToken();
                    field.FOnlyIfExists = true;
                } else if (add && p.CheckTokenSymbol("IF")) {
                    p.NextToken();
                    p.ErrorIfNotSymbol("NOT");
                    p.NextToken();
                    p.ErrorIfNotSymbol("EXISTS");
                    p.NextToken();
                    field.FOnlyIfNotExists = true;
                }
                if (add) {
                    ParseColumnDefinition(field, true);
                } else {
                    ParseColumnDefinition(field, false);
                    // Decides whether a second name follows. In REDEFINE COLUMN a b INTEGER the
                    // first call reads a and the second reads b with its type; in REDEFINE COLUMN
                    // a NOT NULL the word NOT is in the list, so there is no new name. An option
                    // word added to the grammar must be added here too, or it would be read as a
                    // name.
                    const bool newName =
                        !p.TokenLiteralString().empty() && p.Token() != ';' && p.Token() != ',' &&
                        p.Token() != tkEnd &&
                        !IsAnyWord(p, {"AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM", "MAX",
                                       "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT", "STOP", "SPACE", "INCLUDE",
                                       "INDEX", "BLOB", "LOCALE", "ENCRYPTED", "USER", "LAST", "NOBACKUP",
                                       // refused as column-level keys below, never a new name
                                       "PRIMARY", "UNIQUE"});
                    if (newName)
                        ParseColumnDefinition(field, false);
                }
                if (p.Token() != ',') {
                    if (p.CheckTokenSymbol("AT")) {
                        p.NextToken();
                        const std::int32_t position = ParseIntegerToken();
                        // Capped before narrowing: position 70000 becomes 65535, where a plain
                        // cast would wrap to 4464.
                        field.FAtPos = static_cast<std::uint16_t>(position > 65535 ? 65535 : position);
                    }
                    ParseColumnOptions(field);
                }
            }
        } else if (IsAnyWord(p, {"CONSTRAINT", "PRIMARY"})) {
            TQUELDACreateIndex& key = *FCreateIndexes.Append(std::make_unique<TQUELDACreateIndex>(this));
            // A dropped key carries only this flag and its position, without fields. PRIMARY KEY
            // is required even after CONSTRAINT and a name.
            key.FDropIndex = true;
            key.FLine = line;
            key.FColumn = column;
            if (p.CheckTokenSymbol("CONSTRAINT")) {
                p.NextToken();
                p.NextToken();
            }
            p.ErrorIfNotSymbol("PRIMARY");
            p.NextToken();
            p.ErrorIfNotSymbol("KEY");
            p.NextToken();
        } else {
            if (p.CheckTokenSymbol("COLUMN"))
                p.NextToken();
            TQUELDACreateField& field = *FCreateFields.Append(std::make_unique<TQUELDACreateField>(this));
            field.FDropField = true;
            if (p.CheckTokenSymbol("IF")) {
                p.NextToken();
                p.ErrorIfNotSymbol("EXISTS");
                p.NextToken();
                field.FOnlyIfExists = true;
            }
            // Uses the general column reader with an optional type, since the name alone is enough
            // to drop a column.
            ParseColumnDefinition(field, false);
        }
        // After a comma the loop ends if no action word follows, so table options may come after a
        // comma. That comma matters after ADD or REDEFINE: without it, DESCRIPTION would be taken
        // as the column's option.
        if (!p.SkipToken(','))
            break;
    }
    ParseTableOptions(true);
    ParseEndOfStatement();
}

// --- Table options ---------------------------------------------------------------------------

void TQUELDAQueryManager::ParseTableOptions(bool Alter)
{
    // Each option is recognised only at its place in this order; TEXT after DESCRIPTION, for
    // instance, is not read. Alter adds NOBACKUP, which is the only difference between the two
    // statements.
    TQUELDAExprParser& p = Parser();
    if (p.CheckTokenSymbol("TEXT"))
        ParseTextIndexOption();
    if (p.CheckTokenSymbol("DESCRIPTION"))
        ParseDescriptionOption();
    if (p.CheckTokenSymbol("INDEX"))
        ParseIndexPageSizeOption();
    if (p.CheckTokenSymbol("BLOB"))
        ParseBlobBlockSizeOption();
    if (p.CheckTokenSymbol("LOCALE"))
        ParseLocale();
    if (p.CheckTokenSymbol("ENCRYPTED"))
        ParseEncrypted();
    // Two rounds let MAJOR and MINOR come in either order, each introduced by its own USER.
    for (int i = 0; i < 2 && p.CheckTokenSymbol("USER"); ++i)
        ParseUserVersionOption();
    if (p.CheckTokenSymbol("LAST"))
        ParseLastAutoIncOption();
    if (Alter && p.CheckTokenSymbol("NOBACKUP"))
        ParseNoBackupOption();
}

// The text may be an expression, not just a literal: it is parsed, verified and evaluated at once,
// without a row to draw on. A null result becomes an empty string.
std::string TQUELDAQueryManager::ParseOptionText()
{
    TQUELDAExprParser& p = Parser();
    ExprTreePtr text = p.ParseExpression5(0);
    Verifier().VerifyExpression(text.get(), false, false, false);
    EvaluateExpression(*text, nullptr, 0, nullptr);
    return text->FIsNull ? std::string() : text->ValueAsString();
}

void TQUELDAQueryManager::ParseTextIndexOption()
{
    TQUELDAExprParser& p = Parser();
    auto index = std::make_unique<TQUELDACreateIndex>(this);
    index->FLine = p.TokenLine();
    index->FColumn = p.TokenColumn();
    index->FTextIndex = true;
    p.NextToken();
    p.ErrorIfNotSymbol("INDEX");
    p.NextToken();
    p.ErrorIfNotSkipToken('(');
    if (p.Token() != ')') {
        do {
            ParseIndexField(*index);
        } while (p.SkipToken(','));
    }
    p.ErrorIfNotSkipToken(')');
    // The text index is kept apart from FCreateIndexes, in a slot that holds one entry.
    FCreateTextIndex = std::move(index);
    if (p.CheckTokenSymbol("STOP")) {
        p.NextToken();
        p.ErrorIfNotSymbol("WORDS");
        p.NextToken();
        const std::string words = ParseOptionText();
        FStopWords.Clear();
        std::size_t start = 0;
        // Splits at blanks and drops empty pieces: "a  the " yields a and the. The test is <= so
        // that a trailing blank, which puts start at the end of the text, still gives a valid,
        // empty last piece.
        while (start <= words.size()) {
            const std::size_t blank = words.find(' ', start);
            const std::string word = words.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            if (!word.empty())
                FStopWords.Add(word);
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        FStopWordsSet = true;
    }
    // Shared by SPACE CHARS and INCLUDE CHARS. The set is emptied first, so the given text
    // replaces the earlier characters and doesn't add to them.
    auto characters = [this, &p](TQUELDACharSet& set, bool& given) {
        p.NextToken();
        p.ErrorIfNotSymbol("CHARS");
        p.NextToken();
        set.reset();
        // The cast keeps characters above 127 from turning into negative positions where char is
        // signed.
        for (char c : ParseOptionText())
            set.set(static_cast<unsigned char>(c));
        given = true;
    };
    if (p.CheckTokenSymbol("SPACE"))
        characters(FSpaceChars, FSpaceCharsSet);
    if (p.CheckTokenSymbol("INCLUDE"))
        characters(FIncludeChars, FIncludeCharsSet);
}

void TQUELDAQueryManager::ParseDescriptionOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    FDescription = p.TokenAsString();
    FDescriptionSet = true;
    p.NextToken();
}

void TQUELDAQueryManager::ParseIndexPageSizeOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    p.ErrorIfNotSymbol("PAGE");
    p.NextToken();
    p.ErrorIfNotSymbol("SIZE");
    p.NextToken();
    FIndexPageSize = ParseIntegerToken();
    FIndexPageSizeSet = true;
}

void TQUELDAQueryManager::ParseBlobBlockSizeOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    p.ErrorIfNotSymbol("BLOCK");
    p.NextToken();
    p.ErrorIfNotSymbol("SIZE");
    p.NextToken();
    FBlobBlockSize = ParseIntegerToken();
    FBlobBlockSizeSet = true;
}

void TQUELDAQueryManager::ParseUserVersionOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    const bool major = p.CheckTokenSymbol("MAJOR");
    if (!major && !p.CheckTokenSymbol("MINOR"))
        p.ExpectedExpressionError("MAJOR or MINOR", false);
    p.NextToken();
    p.ErrorIfNotSymbol("VERSION");
    p.NextToken();
    const std::int32_t value = ParseIntegerToken();
    // Versions are held in 16 bits, so larger numbers are capped: 70000 is stored as 65535.
    const auto version = static_cast<std::uint16_t>(value > 65535 ? 65535 : value);
    if (major) {
        FUserMajorVersion = version;
        FUserMajorVersionSet = true;
    } else {
        FUserMinorVersion = version;
        FUserMinorVersionSet = true;
    }
}

void TQUELDAQueryManager::ParseLastAutoIncOption()
{
    TQUELDAExprParser& p = Parser();
    p.NextToken();
    p.ErrorIfNotSymbol("AUTOINC");
    p.NextToken();
    FLastAutoInc = ParseIntegerToken();
    // This option has no Set flag of its own; it marks the structure as altered instead.
    FStructureAltered = true;
}

void TQUELDAQueryManager::ParseNoBackupOption()
{
    FNoBackups = true;
    Parser().NextToken();
}
