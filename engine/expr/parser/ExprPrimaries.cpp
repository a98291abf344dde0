// Level 8 of the expression parser: literals, columns, parameter markers,
// parenthesised expressions and every function with its own argument
// syntax (aggregates, text, number and date functions, CAST, CASE, IF ...).
#include "engine/expr/parser/ExprParser.h"

#include "engine/foundation/text/Convert.h"
#include "engine/expr/values/ValueForms.h"
#include "platform/rtl/NumberText.h"
#include "platform/rtl/Win1252.h"

#include <string_view>

namespace {

// Strips characters with codes up to 32 from both ends, so tabs and line breaks go as well as
// spaces. The cast to unsigned char keeps accented characters, which may be negative as plain
// char, from passing as blanks. For an empty or all-blank text b meets e and the result is empty.
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// A table name without directory and without the data-file extension.
std::string TableBaseName(const std::string& name, const std::string& extension)
{
    std::string base = name;
    // The last backslash, slash or colon ends the directory part, so with the extension ".dat" the
    // name "c:\data\orders.dat" first becomes "orders.dat" and then "orders".
    std::size_t slash = base.find_last_of("\\/:");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    // The length test must come first: without it the unsigned subtraction in substr would wrap
    // for a name shorter than the extension.
    if (!extension.empty() && base.size() >= extension.size() &&
        rtl::SameText(base.substr(base.size() - extension.size()), extension))
        base.erase(base.size() - extension.size());
    return base;
}

// Expects the name already in upper case. eoNOTDEFINED is the answer for a name that is no
// aggregate, and ParseFunction then goes on to its other functions.
TQUELDAExprOperator AggregateOperator(std::string_view upperName)
{
    if (upperName == "SUM") return eoSUM;
    if (upperName == "RUNSUM") return eoRUNSUM;
    if (upperName == "AVG") return eoAVG;
    if (upperName == "STDDEV") return eoSTDDEV;
    if (upperName == "MIN") return eoMIN;
    if (upperName == "MAX") return eoMAX;
    if (upperName == "COUNT") return eoCOUNT;
    if (upperName == "LIST") return eoLIST;
    return eoNOTDEFINED;
}

// Result types the parser presets; size 0 leaves the size unset.
struct Preset {
    std::uint8_t DataType;
    std::int32_t Size;
};
// Writes dtNone and no size, for functions such as IF or ABS whose result type is not fixed by
// their name.
constexpr Preset kUntyped{dtNone, 0};
constexpr Preset kText{dtString, 0};
constexpr Preset kInteger{dtInteger, 4};
constexpr Preset kFloat{dtFloat, 8};
constexpr Preset kLargeInt{dtLargeInt, 8};

// Functions written as NAME ( expr5 ).
struct SimpleFunction {
    // Must be spelled in upper case, because ParseFunction compares it with the upper-cased token.
    // The same holds for the names in the other function tables.
    std::string_view Name;
    TQUELDAExprOperator Operator;
    Preset Result;
};
// Two names may share one operator: LCASE and LOWER build the same node, which differs just in its
// source text.
constexpr SimpleFunction kSimpleFunctions[] = {
    {"LOWER", eoLOWER, kText}, {"LCASE", eoLOWER, kText},
    {"UPPER", eoUPPER, kText}, {"UCASE", eoUPPER, kText},
    {"LENGTH", eoLENGTH, kInteger},
    {"YEARSFROMMSECS", eoMSECSYEARS, kInteger}, {"DAYSFROMMSECS", eoMSECSDAYS, kInteger},
    {"HOURSFROMMSECS", eoMSECSHOURS, kInteger}, {"MINSFROMMSECS", eoMSECSMINS, kInteger},
    {"SECSFROMMSECS", eoMSECSSECS, kInteger}, {"MSECSFROMMSECS", eoMSECSMSECS, kInteger},
    {"ABS", eoABS, kUntyped},
    {"ACOS", eoACOS, kFloat}, {"ASIN", eoASIN, kFloat}, {"ATAN", eoATAN, kFloat},
    {"CEILING", eoCEILING, kLargeInt}, {"CEIL", eoCEILING, kLargeInt},
    {"COS", eoCOS, kFloat}, {"COT", eoCOT, kFloat}, {"DEGREES", eoDEGREES, kFloat},
    {"EXP", eoEXP, kFloat}, {"FLOOR", eoFLOOR, kLargeInt},
    {"LOG", eoLOG, kFloat}, {"LOG10", eoLOG10, kFloat}, {"RADIANS", eoRADIANS, kFloat},
    {"SIGN", eoSIGN, kInteger}, {"SIN", eoSIN, kFloat}, {"SQRT", eoSQRT, kFloat},
    {"TAN", eoTAN, kFloat},
};

// Functions whose two or three arguments are separated by a word or a
// comma: NAME ( arg WORD|, arg [WORD|, arg] ). Levels: 1 a full expression,
// 5 a level-5 expression, 8 a primary, 0 no argument.
struct SeparatedFunction {
    std::string_view Name;
    TQUELDAExprOperator Operator;
    Preset Result;
    // The first 0 ends the argument list, so a two-argument function is written {5, 5, 0}.
    int Levels[3];
    // Words[i - 1] stands before argument i. A function with two arguments leaves the second word
    // null, which is harmless as long as its third level is 0.
    const char* Words[2];
    // The text for the error message when neither the word nor a comma is found, parallel to
    // Words.
    const char* ErrorWords[2];
    bool KeepOptions; // arguments parsed with the caller's options plus the extended predicates
};
constexpr SeparatedFunction kSeparatedFunctions[] = {
    {"LEFT", eoLEFT, kText, {5, 5, 0}, {"FOR"}, {"FOR or ,"}, false},
    {"RIGHT", eoRIGHT, kText, {5, 5, 0}, {"FOR"}, {"FOR or ,"}, false},
    {"REPEAT", eoREPEAT, kText, {5, 5, 0}, {"FOR"}, {"FOR or ,"}, false},
    {"CONCAT", eoCONCAT, kText, {5, 5, 0}, {"WITH"}, {"WITH or ,"}, false},
    {"REPLACE", eoREPLACE, kText, {5, 5, 5}, {"WITH", "IN"}, {"WITH or ,", "IN or ,"}, false},
    {"POS", eoPOS, kInteger, {5, 5, 0}, {"IN"}, {"IN or ,"}, false},
    {"POSITION", eoPOS, kInteger, {5, 5, 0}, {"IN"}, {"IN or ,"}, false},
    {"OCCURS", eoOCCURS, kInteger, {5, 5, 0}, {"IN"}, {"IN or ,"}, false},
    {"POWER", eoPOWER, kFloat, {5, 5, 0}, {"TO"}, {"TO or ,"}, false},
    {"IF", eoIF, kUntyped, {1, 1, 1}, {"THEN", "ELSE"}, {"THEN or ,", "ELSE or ,"}, true},
    {"IFNULL", eoIFNULL, kUntyped, {1, 1, 1}, {"THEN", "ELSE"}, {"THEN or ,", "ELSE or ,"}, false},
    {"TEXTSEARCH", eoTEXTSEARCH, {dtBoolean, 0}, {5, 8, 0}, {"IN"}, {"IN or ,"}, false},
    {"TEXTOCCURS", eoTEXTOCCURS, {dtWord, 0}, {5, 8, 0}, {"IN"}, {"IN or ,"}, false},
};

// Functions without arguments that may be followed by empty parentheses.
struct NiladicFunction {
    std::string_view Name;
    TQUELDAExprOperator Operator;
    std::uint8_t DataType;
    std::int32_t Size;
};
constexpr NiladicFunction kNiladicFunctions[] = {
    {"PI", eoPI, dtFloat, 8},
    {"CURRENT_DATE", eoCURDATE, dtDate, 4},
    {"CURRENT_TIME", eoCURTIME, dtTime, 4},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, dtTimeStamp, 8},
    {"CURRENT_GUID", eoCURGUID, dtString, 39},
};

// Pairs a date or time part, as written after EXTRACT (, with the operator that the node gets.
struct ExtractPart {
    const char* Name;
    TQUELDAExprOperator Operator;
};
constexpr ExtractPart kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR}, {"MONTH", eoEXTRACTMONTH}, {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY}, {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR}, {"MINUTE", eoEXTRACTMINUTE}, {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

// Sets the type before the size. A preset size of 0 skips SetDataSize and leaves the node's size
// as it was.
void ApplyPreset(TQUELDAExprToken& node, Preset preset)
{
    node.FDataType = preset.DataType;
    if (preset.Size != 0) node.SetDataSize(preset.Size);
}

// Turns a node into a typed constant. The size comes from T, so T has to match dataType: an int32
// gives 4 bytes, an int64 or a double 8, and the uint16 used for TRUE and FALSE 2. The size is set
// before the value is written, so that the node is sized for the bytes WriteValue stores.
template <typename T>
void SetConstant(TQUELDAExprToken& node, std::uint8_t dataType, T value)
{
    node.FTokenType = etCONST;
    node.FDataType = dataType;
    node.SetDataSize(static_cast<std::int32_t>(sizeof(T)));
    kvx::WriteValue<T>(node.Value(), value);
}

} // namespace

// Wraps ParsePrimary so that Measured can check the depth of the finished tree when this is the
// outermost call.
ExprTreePtr TQUELDAExprParser::ParseExpression8(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    return call.Measured(ParsePrimary(options));
}

// Chooses by the kind of the current token. On entry that token is the first of the primary; on
// return the parser stands on the first token after it. The branches that build a node call
// MarkSaveToken and then GetNewExpToken before NextToken, since the node takes its text and
// position from the saved token up to the current scan position.
ExprTreePtr TQUELDAExprParser::ParsePrimary(TQUELDAParseOptions options)
{
    switch (FToken) {
    case tkString: {
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        node->FTokenType = etCONST;
        node->FDataType = dtString;
        // Read before NextToken, which would replace the token whose text is wanted.
        const std::string text = TokenAsString();
        node->SetStringValue(text);
        node->FIsNull = text.empty(); // '' is the NULL text
        NextToken();
        return node;
    }
    case tkCharCode: {
        MarkSaveToken();
        // "#" and a character code 0..255; no digits or a larger number is
        // a parse error, not a failed conversion later.
        const std::string digits = TokenLiteralString().substr(1);
        int code = 0;
        for (char c : digits) {
            code = code * 10 + (c - '0');
            // Stops at the first value over 255, so a long row of digits cannot overflow the int.
            // "#65" runs through 6 and 65 and gives "A"; "#256" runs through 2, 25 and 256 and is
            // refused below.
            if (code > 255) break;
        }
        if (digits.empty() || code > 255)
            ExpectedExpressionError("character constant", false);
        ExprTreePtr node = GetNewExpToken();
        node->FTokenType = etCONST;
        node->FDataType = dtString;
        // Built with an explicit length, so "#0" gives a text of one zero character rather than an
        // empty one. FIsNull is not set here, unlike for ''.
        node->SetStringValue(std::string(1, static_cast<char>(code)));
        NextToken();
        return node;
    }
    case tkInteger:
    case tkReal: {
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        const std::string text = TokenLiteralString();
        std::int32_t i32 = 0;
        std::int64_t i64 = 0;
        double d = 0;
        // Takes the narrowest type that holds the number: 2147483647 becomes dtInteger, 2147483648
        // becomes dtLargeInt, and digits too many for 64 bits go on to the float test. A tkReal
        // token skips both integer tests, so 1.0 is a float.
        if (FToken == tkInteger && rtl::TryStrToInt(text, i32))
            SetConstant(*node, dtInteger, i32);
        else if (FToken == tkInteger && rtl::TryStrToInt64(text, i64))
            SetConstant(*node, dtLargeInt, i64);
        else if (IsEngineFloatText(text) && (d = EngineStrToFloat(text), true)) {
            SetConstant(*node, dtFloat, d);
            // The decimal it spells, for comparisons with DECIMAL values.
            node->NoteWrittenNumber();
        } else
            ExpectedExpressionError("numeric expression", false);
        NextToken();
        return node;
    }
    case '(': {
        // Counts the open parenthesis for as long as its content is parsed, so deep nesting ends
        // in an error message before the recursion exhausts the stack.
        TNestingScope nested(*this);
        NextToken();
        // The inner tree is returned as it is. Parentheses add no node; the grouping survives in
        // the shape of the tree.
        ExprTreePtr inner = ParseExpression1(InnerParseOptions(options));
        ErrorIfNotSkipToken(')');
        return inner;
    }
    case '*': {
        // A bare * is refused unless the caller allows it, as ParseAggregate does for the argument
        // of COUNT.
        if (!HasParseOption(options, pmAllowAllFields)) InvalidExpressionError(false);
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        node->FTokenType = etFIELD;
        node->FFieldName = "*";
        NextToken();
        return node;
    }
    // A parameter marker becomes a constant that is NULL at first and flagged as a parameter.
    case '?': {
        if (!HasParseOption(options, pmAllowParameters)) InvalidExpressionError(false);
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        node->FTokenType = etCONST;
        node->FIsParameter = true;
        node->FIsNull = true;
        // The owner gets a plain pointer while the tree keeps ownership, so the pointer is valid
        // no longer than the node. Without an owner the marker is parsed but registered nowhere.
        if (FOwner) FOwner->AddConstantParameter(node.get());
        NextToken();
        return node;
    }
    // A name in brackets or quotes goes straight to the column, so [Count] is a column while an
    // unquoted Count is read as the aggregate.
    case tkBracketName:
    case tkQuotedName:
        return ParseColumn(options);
    case tkIdentifier: {
        // Function arguments and CASE recurse without passing through the '(' branch above, so
        // they need a nesting scope of their own.
        TNestingScope nested(*this);
        bool found = false;
        ExprTreePtr node = ParseFunction(options, found);
        // When the identifier is no function, the node ParseFunction made is handed on and reused.
        // The token has not been advanced at that point, so ParseColumn still reads the name from
        // it.
        return found ? std::move(node) : ParseColumn(options, std::move(node));
    }
    default:
        ExpectedExpressionError("expression", false);
    }
}

// Parses NAME or TABLE.NAME, with * allowed as the field if the options permit it. The current
// token is the first name; made is an optional node to reuse, and a fresh one is created when it
// is null.
ExprTreePtr TQUELDAExprParser::ParseColumn(TQUELDAParseOptions options, ExprTreePtr made)
{
    MarkSaveToken();
    ExprTreePtr node = made ? std::move(made) : GetNewExpToken();
    node->FTokenType = etFIELD;
    // TokenAsString drops the brackets or quotes and Trim the blanks inside them, so "[ Total ]"
    // names the column Total.
    node->FFieldName = Trim(TokenAsString());
    NextToken();
    if (FToken != '.')
        return node;
    if (!HasParseOption(options, pmAllowTableQualifier)) InvalidExpressionError(false);
    // What was taken for the column turns out to be the table, so it is kept before FFieldName is
    // replaced.
    const std::string table = node->FFieldName;
    NextToken();
    std::string field;
    if (TokenIsSymbol()) {
        field = Trim(TokenAsString());
    } else if (FToken == '*') {
        if (!HasParseOption(options, pmAllowAllFields)) InvalidExpressionError(false);
        field = "*";
    } else {
        ExpectedExpressionError("identifier", false);
    }
    // Must run before NextToken. The saved token is still the table name and the scan position is
    // the end of the field, so the literal covers the whole "Orders.Total"; one token later it
    // would take in what follows.
    node->FTokenLiteral = SaveTokenLiteralString();
    // The table may be written as a file path. The owner's extension is cut off, or ".dat" when
    // there is no owner.
    node->FSourceAlias = TableBaseName(table, FOwner ? FOwner->DataExtension() : ".dat");
    node->FFieldName = field;
    NextToken();
    return node;
}

// For a separator that must be there. The error lists the accepted forms, such as "FROM or ,".
void TQUELDAExprParser::SkipWordOrComma(const std::string& word, const std::string& errorWords)
{
    if (!SkipOptionalWordOrComma(word)) ExpectedExpressionError(errorWords, false);
}

// Accepts either the word or a comma and steps over it. On false the token is untouched, so the
// caller can go on to test for ')'.
bool TQUELDAExprParser::SkipOptionalWordOrComma(const std::string& word)
{
    if (!CheckTokenSymbol(word) && FToken != ',') return false;
    NextToken();
    return true;
}

// The parentheses are optional, but once '(' is read the next token must be ')'.
void TQUELDAExprParser::SkipEmptyParentheses()
{
    if (SkipToken('(')) ErrorIfNotSkipToken(')');
}

// Called with the current token on the aggregate's name. The permission is checked first, so the
// error points at that name and not at something in its argument.
ExprTreePtr TQUELDAExprParser::ParseAggregate(TQUELDAParseOptions options, TQUELDAExprOperator op)
{
    if (!HasParseOption(options, pmAllowAggregates)) InvalidExpressionError(false);
    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();
    node->FTokenType = etFUNC;
    node->FTokenOperator = op;
    NextToken();
    ErrorIfNotSkipToken('(');
    // COUNT gets the caller's options plus pmAllowAllFields, which is what lets COUNT(*) reach the
    // '*' branch of ParsePrimary. The others parse their argument with the inner options.
    const TQUELDAParseOptions argOptions =
        op == eoCOUNT ? WithParseOption(options, pmAllowAllFields) : InnerParseOptions(options);
    node->AddArgumentExpToken(ParseExpression5(argOptions));
    // LIST may take a second argument after a comma, so its node has one or two arguments.
    if (op == eoLIST && SkipToken(','))
        node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
    ErrorIfNotSkipToken(')');
    return node;
}

// Tries the name against the aggregates, the three tables, the functions with a syntax of their
// own, the constants TRUE, FALSE and NULL, and last the owner's custom functions. A custom
// function therefore cannot replace a built-in one of the same name. If nothing matches, found is
// false, the token is not consumed and the returned node is a blank one for ParseColumn.
ExprTreePtr TQUELDAExprParser::ParseFunction(TQUELDAParseOptions options, bool& found)
{
    // Set at the start so that the many returns below need not do it; the fall-through at the end
    // alone clears it.
    found = true;
    const std::string text = TokenAsString();
    const std::string upperName = rtl::UpperCase(text);
    // Compared as a view: a name of another length is passed at once.
    const std::string_view name = upperName;
    const TQUELDAParseOptions inner = InnerParseOptions(options);

    // Done before a node is made here, as ParseAggregate marks the token and makes its own.
    if (TQUELDAExprOperator aggregate = AggregateOperator(name); aggregate != eoNOTDEFINED)
        return ParseAggregate(options, aggregate);

    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();
    node->FTokenType = etFUNC;
    auto arg = [&node](ExprTreePtr a) { node->AddArgumentExpToken(std::move(a)); };
    // Steps over the function name and demands '('. It must run after the node is made and before
    // the first argument is parsed.
    auto open = [this] { NextToken(); ErrorIfNotSkipToken('('); };

    for (const SimpleFunction& f : kSimpleFunctions) {
        if (name != f.Name) continue;
        node->FTokenOperator = f.Operator;
        ApplyPreset(*node, f.Result);
        open();
        arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    for (const SeparatedFunction& f : kSeparatedFunctions) {
        if (name != f.Name) continue;
        node->FTokenOperator = f.Operator;
        ApplyPreset(*node, f.Result);
        // IF keeps the caller's options and adds the extended predicates; the other functions in
        // the table use the inner options.
        const TQUELDAParseOptions argOptions =
            f.KeepOptions ? WithParseOption(options, pmAllowExtPredicates) : inner;
        open();
        // For REPLACE(a WITH b IN c) the loop parses a, skips Words[0], parses b, skips Words[1]
        // and parses c. For LEFT it ends at the third level, 0, so the null second word is not
        // turned into a string.
        for (int i = 0; i < 3 && f.Levels[i] != 0; ++i) {
            if (i > 0) SkipWordOrComma(f.Words[i - 1], f.ErrorWords[i - 1]);
            const int level = f.Levels[i];
            arg(level == 1 ? ParseExpression1(argOptions)
                           : level == 5 ? ParseExpression5(argOptions) : ParseExpression8(argOptions));
        }
        ErrorIfNotSkipToken(')');
        return node;
    }
    for (const NiladicFunction& f : kNiladicFunctions) {
        if (name != f.Name) continue;
        node->FTokenOperator = f.Operator;
        node->FDataType = f.DataType;
        node->SetDataSize(f.Size);
        // No '(' is demanded, so CURRENT_DATE and CURRENT_DATE() give the same node.
        NextToken();
        SkipEmptyParentheses();
        return node;
    }

    if (name == "SUBSTRING") {
        node->FTokenOperator = eoSUBSTRING;
        node->FDataType = dtString;
        open();
        arg(ParseExpression5(inner));
        SkipWordOrComma("FROM", "FROM or ,");
        arg(ParseExpression5(inner));
        // The length is optional: SUBSTRING(Name FROM 2 FOR 3) has three arguments,
        // SUBSTRING(Name, 2) has two.
        if (SkipOptionalWordOrComma("FOR")) arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "CAST") {
        node->FTokenOperator = eoCAST;
        open();
        arg(ParseExpression1(inner));
        SkipWordOrComma("AS", "AS or ,");
        // The target type is no argument: the CAST node itself is passed along to receive it,
        // which is why no type is preset above.
        ParseDataTypeExpression(*node, options, false);
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "TRIM") {
        node->FDataType = dtString;
        open();
        // One of the three words is required and fixes the operator. The word itself is skipped
        // after the test, since CheckTokenSymbol does not advance.
        if (CheckTokenSymbol("LEADING")) node->FTokenOperator = eoTRIMLEADING;
        else if (CheckTokenSymbol("TRAILING")) node->FTokenOperator = eoTRIMTRAILING;
        else if (CheckTokenSymbol("BOTH")) node->FTokenOperator = eoTRIMBOTH;
        else ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
        NextToken();
        // The characters to trim are the first argument and the text is the second. ALLTRIM, LTRIM
        // and RTRIM below keep to the same order.
        arg(ParseExpression8(inner));
        SkipWordOrComma("FROM", "FROM or ,");
        arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "ALLTRIM" || name == "LTRIM" || name == "RTRIM") {
        node->FTokenOperator = name == "ALLTRIM" ? eoTRIMBOTH : name == "LTRIM" ? eoTRIMLEADING : eoTRIMTRAILING;
        node->FDataType = dtString;
        // Supplies the argument that the short forms leave out, so LTRIM(Name) yields the same
        // operator and arguments as TRIM(LEADING ' ' FROM Name). It has to be added before the
        // text to stay first.
        ExprTreePtr blank = GetNewExpToken();
        blank->FTokenType = etCONST;
        blank->FDataType = dtString;
        // Replaces the function name that GetNewExpToken took as the literal.
        blank->FTokenLiteral = " ";
        blank->SetStringValue(" ");
        arg(std::move(blank));
        open();
        arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "EXTRACT") {
        node->FDataType = dtInteger;
        node->SetDataSize(4);
        open();
        // Whole words are compared, so DAY does not match DAYOFWEEK and the loop needs no early
        // exit. A null pointer afterwards means an unknown part.
        const ExtractPart* part = nullptr;
        for (const ExtractPart& p : kExtractParts)
            if (CheckTokenSymbol(p.Name)) part = &p;
        if (!part)
            ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
        node->FTokenOperator = part->Operator;
        NextToken();
        SkipWordOrComma("FROM", "FROM or ,");
        arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "ROUND" || name == "TRUNCATE" || name == "TRUNC") {
        node->FTokenOperator = name == "ROUND" ? eoROUND : eoTRUNCATE;
        open();
        arg(ParseExpression5(inner));
        // The second argument is optional and must be a primary, so a sum there needs parentheses.
        if (SkipOptionalWordOrComma("TO")) arg(ParseExpression8(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "MOD" || name == "ATAN2") {
        node->FTokenOperator = name == "MOD" ? eoMOD : eoATAN2;
        if (name == "ATAN2") ApplyPreset(*node, kFloat);
        open();
        arg(ParseExpression5(inner));
        // These two accept a comma alone, with no word in its place.
        ErrorIfNotSkipToken(',');
        arg(ParseExpression5(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "RAND") {
        node->FTokenOperator = eoRAND;
        ApplyPreset(*node, kFloat);
        NextToken();
        // Covers RAND, RAND(), RAND(10) and RAND(RANGE 10). The word RANGE leaves no trace in the
        // tree, and the first two forms give a node without arguments.
        if (SkipToken('(')) {
            if (FToken != ')') {
                if (CheckTokenSymbol("RANGE")) NextToken();
                arg(ParseExpression5(inner));
            }
            ErrorIfNotSkipToken(')');
        }
        return node;
    }
    if (name == "NULLIF") {
        node->FTokenOperator = eoNULLIF;
        open();
        arg(ParseExpression1(inner));
        if (FToken != ',') ExpectedExpressionError(",", false);
        NextToken();
        arg(ParseExpression1(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    // The token still stands on CASE, so ParseCase can mark it again and build its own node; the
    // one made above is dropped.
    if (name == "CASE")
        return ParseCase(options);
    if (name == "COALESCE") {
        node->FTokenOperator = eoCOALESCE;
        open();
        arg(ParseExpression1(inner));
        // One argument is enough; each comma adds another.
        while (SkipToken(','))
            arg(ParseExpression1(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "LASTAUTOINC" || name == "IDENT_CURRENT") {
        node->FTokenOperator = name == "LASTAUTOINC" ? eoLASTAUTOINC : eoIDENTCURRENT;
        ApplyPreset(*node, kInteger);
        open();
        arg(ParseExpression8(inner));
        ErrorIfNotSkipToken(')');
        return node;
    }
    if (name == "TRUE" || name == "FALSE") {
        // Overrides the etFUNC set above, so TRUE and FALSE end up as plain constants.
        SetConstant<std::uint16_t>(*node, dtBoolean, name == "TRUE" ? 1 : 0);
        NextToken();
        return node;
    }
    if (name == "NULL") {
        // No data type is set: an untyped NULL constant.
        node->FTokenType = etCONST;
        node->FIsNull = true;
        NextToken();
        return node;
    }
    TQUELDAExprFunctionSignature signature;
    // Looked up by the name as written, not in upper case.
    if (FOwner && FOwner->FindCustomFunction(text, signature)) {
        node->FTokenOperator = eoCUSTOMFUNC;
        node->FDataType = signature.ResultType;
        node->FSubType = signature.ResultSubType;
        node->SetDataSize(DataTypeValueSize(signature.ResultType, signature.ResultSubType));
        open();
        // The signature fixes the number of arguments, and one too few or too many is an error. A
        // function without parameters still needs its empty parentheses.
        for (int i = 0; i < signature.ParamCount; ++i) {
            if (i > 0) ErrorIfNotSkipToken(',');
            arg(ParseExpression1(inner));
        }
        ErrorIfNotSkipToken(')');
        return node;
    }
    // No function: the node made at the identifier, as GetNewExpToken made
    // it, becomes the column's (ParseColumn).
    node->FTokenType = etNULL;
    found = false;
    return node;
}

// Builds a CASE node with exactly two arguments: a list of conditions and a list of results,
// paired by index. The results have one entry more, for ELSE. CASE x WHEN 1 THEN 'a' WHEN 2 THEN
// 'b' END gives the conditions x = 1 and x = 2 and the results 'a', 'b' and NULL.
ExprTreePtr TQUELDAExprParser::ParseCase(TQUELDAParseOptions options)
{
    const TQUELDAParseOptions inner = InnerParseOptions(options);
    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();
    node->FTokenType = etFUNC;
    node->FTokenOperator = eoCASE;
    ExprTreePtr conditions = GetNewExpToken();
    conditions->FTokenType = etFUNC;
    conditions->FTokenOperator = eoCASEOPTION;
    ExprTreePtr results = GetNewExpToken();
    results->FTokenType = etFUNC;
    results->FTokenOperator = eoCASERESULT;
    // Plain pointers kept for filling the lists after their ownership has moved into the node.
    TQUELDAExprToken* conditionList = conditions.get();
    TQUELDAExprToken* resultList = results.get();
    node->AddArgumentExpToken(std::move(conditions));
    node->AddArgumentExpToken(std::move(results));

    NextToken();
    ExprTreePtr operand;
    // A token other than WHEN begins the operand of the short form. Without one, operand stays
    // null and the conditions are used as written.
    if (!CheckTokenSymbol("WHEN"))
        operand = ParseExpression1(inner);
    // Demands at least one branch; the loop below would otherwise accept none.
    ErrorIfNotSymbol("WHEN");
    while (CheckTokenSymbol("WHEN")) {
        MarkSaveToken();
        // Made while the saved token is still WHEN, so the comparison carries that position.
        // Parsing the condition moves the saved token on.
        ExprTreePtr equal = operand ? GetNewExpToken() : nullptr;
        NextToken();
        ExprTreePtr condition = ParseExpression1(inner);
        if (operand) {
            equal->FTokenType = etBINARY;
            equal->FTokenOperator = eoEQ;
            equal->FTokenLiteral = "=";
            equal->FDataType = dtBoolean;
            // Every comparison owns its left side, so the operand is copied for each branch and
            // the original is released on return.
            equal->FLeftExpToken = CopyExprTree(operand.get());
            equal->FRightExpToken = std::move(condition);
            condition = std::move(equal);
        }
        conditionList->AddArgumentExpToken(std::move(condition));
        ErrorIfNotSymbol("THEN");
        NextToken();
        resultList->AddArgumentExpToken(ParseExpression1(inner));
    }
    if (CheckTokenSymbol("ELSE")) {
        NextToken();
        resultList->AddArgumentExpToken(ParseExpression1(inner));
    } else {
        // Keeps the results one longer than the conditions when ELSE is left out. The node is
        // filled by hand because the saved token now lies somewhere in the last branch; its
        // position is taken from CASE instead.
        auto nullConst = std::make_unique<TQUELDAExprToken>();
        nullConst->FTokenType = etCONST;
        nullConst->FIsNull = true;
        nullConst->FTokenLiteral = "NULL";
        nullConst->FLine = node->FLine;
        nullConst->FColumn = node->FColumn;
        nullConst->FSourceObject = FObjectContext;
        resultList->AddArgumentExpToken(std::move(nullConst));
    }
    ErrorIfNotSymbol("END");
    NextToken();
    return node;
}
