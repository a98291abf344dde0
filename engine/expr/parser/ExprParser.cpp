// Precedence levels 1 to 7 of the expression parser: OR, AND, NOT (also
// repeated), comparisons and the extended predicates (LIKE, BETWEEN, IN,
// IS NULL), addition and concatenation, multiplication, and the unary signs.
#include "engine/expr/parser/ExprParser.h"

namespace {

// Builds the expression tree by recursive descent, where each level reads its operands through the
// next higher one, so higher levels bind tighter: a OR b AND c becomes a OR (b AND c). An
// operator's node is made while the operator is still the current token, which gives it the
// operator's position, and only then does the parser advance. Operands after an operator are read
// with InnerParseOptions. Every level opens a TCallScope and returns its tree through Measured.
// The levels share the parser's current token, saved token, object context and call counters.
void MakeBinary(TQUELDAExprToken& node, TQUELDAExprOperator op, ExprTreePtr left, ExprTreePtr right)
{
    node.FTokenType = etBINARY;
    node.FTokenOperator = op;
    node.FLeftExpToken = std::move(left);
    node.FRightExpToken = std::move(right);
}

// An arithmetic node: it starts with its left operand's data type.
ExprTreePtr Arithmetic(ExprTreePtr node, TQUELDAExprOperator op, ExprTreePtr left, ExprTreePtr right)
{
    // Read before the move below, after which `left` is null.
    node->FDataType = left->FDataType;
    MakeBinary(*node, op, std::move(left), std::move(right));
    return node;
}

} // namespace

// Recognizes a bare "*" that was parsed as a column. The operator levels call this to refuse it as
// a left operand.
bool TQUELDAExprParser::LeftIsAllFields(const TQUELDAExprToken* left) const
{
    return left && left->FTokenType == etFIELD && left->FFieldName == "*";
}

// Folds to the left: in a AND b AND c the tree for a AND b becomes the left operand of the second
// AND. Only the first operand gets the caller's options unchanged.
ExprTreePtr TQUELDAExprParser::ParseLogical(TQUELDAParseOptions options, const char* word, TQUELDAExprOperator op,
                                            ExprTreePtr (TQUELDAExprParser::*operand)(TQUELDAParseOptions))
{
    ExprTreePtr result = (this->*operand)(options);
    while (CheckTokenSymbol(word)) {
        if (LeftIsAllFields(result.get())) InvalidExpressionError(true);
        // Saving the token must precede both GetNewExpToken, which reads the saved token, and
        // NextToken, which leaves the operator behind.
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        NextToken();
        ExprTreePtr right = (this->*operand)(InnerParseOptions(options));
        MakeBinary(*node, op, std::move(result), std::move(right));
        node->FDataType = dtBoolean;
        result = std::move(node);
    }
    return result;
}

ExprTreePtr TQUELDAExprParser::ParseExpression1(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    return call.Measured(ParseLogical(options, "OR", eoOR, &TQUELDAExprParser::ParseExpression2));
}

ExprTreePtr TQUELDAExprParser::ParseExpression2(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    return call.Measured(ParseLogical(options, "AND", eoAND, &TQUELDAExprParser::ParseExpression3));
}

ExprTreePtr TQUELDAExprParser::ParseExpression3(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    if (!CheckTokenSymbol("NOT"))
        return call.Measured(ParseExpression4(options));
    // Opened before the recursive call, so a long run of NOTs raises the nesting error instead of
    // recursing without bound.
    TNestingScope nested(*this);
    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();
    NextToken();
    node->FTokenType = etUNARY;
    node->FTokenOperator = eoNOT;
    node->FDataType = dtBoolean;
    // NOT NOT a = 1 negates twice; each NOT is a level of nesting.
    node->FLeftExpToken = ParseExpression3(InnerParseOptions(options));
    return call.Measured(std::move(node));
}

// Takes at most one comparison, as there is no loop: in a = b = c the second '=' is left for the
// caller. A NOT seen here follows a left operand, as in a NOT LIKE b; a leading NOT is handled one
// level below.
ExprTreePtr TQUELDAExprParser::ParseExpression4(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    ExprTreePtr left = ParseExpression5(options);
    const bool comparison = FToken == '=' || FToken == '<' || FToken == '>' ||
                            CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") ||
                            CheckTokenSymbol("IN") || CheckTokenSymbol("NOT") || CheckTokenSymbol("IS");
    if (!comparison)
        return call.Measured(std::move(left));
    if (LeftIsAllFields(left.get())) InvalidExpressionError(true);
    return call.Measured(ParseComparison(std::move(left), options));
}

// Expects the current token to be the one that made level 4 see a comparison, and takes ownership
// of `left`. Symbols become etBINARY nodes, as does IS, while LIKE, BETWEEN and IN go on to
// ParseExtendedPredicate.
ExprTreePtr TQUELDAExprParser::ParseComparison(ExprTreePtr left, TQUELDAParseOptions options)
{
    const bool extAllowed = HasParseOption(options, pmAllowExtPredicates);
    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();

    if (FToken == '=' || FToken == '<' || FToken == '>') {
        TQUELDAExprOperator op = eoEQ;
        if (FToken != '=') {
            const char first = FToken;
            NextToken();
            // Operators of two characters arrive as two tokens. For a <= 5, `first` is '<' and the
            // current token '=', giving eoLE; both <> and >< give eoNE.
            if (FToken == '=' || FToken == (first == '<' ? '>' : '<')) {
                op = FToken == '=' ? (first == '<' ? eoLE : eoGE) : eoNE;
                // The node was made at the first character, so its literal is taken again now that
                // the second one is current.
                node->FTokenLiteral = SaveTokenLiteralString();
            } else {
                op = first == '<' ? eoLT : eoGT;
            }
            // A lone < or > has already been passed while looking for a second character. The
            // current token is the right operand's first, and another NextToken would lose it.
            if (op == eoLT || op == eoGT) {
                ExprTreePtr right = ParseExpression5(InnerParseOptions(options));
                MakeBinary(*node, op, std::move(left), std::move(right));
                node->FDataType = dtBoolean;
                return node;
            }
        }
        NextToken();
        ExprTreePtr right = ParseExpression5(InnerParseOptions(options));
        MakeBinary(*node, op, std::move(left), std::move(right));
        node->FDataType = dtBoolean;
        return node;
    }

    if (CheckTokenSymbol("IS")) {
        if (!extAllowed) InvalidExpressionError(true);
        NextToken();
        // IS NULL has no operator of its own: it becomes eoEQ against a NULL constant, and IS NOT
        // NULL becomes eoNE.
        TQUELDAExprOperator op = eoEQ;
        if (CheckTokenSymbol("NOT")) {
            NextToken();
            if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
            op = eoNE;
        } else if (!CheckTokenSymbol("NULL")) {
            ExpectedExpressionError("NULL or NOT", false);
        }
        node->FTokenLiteral = SaveTokenLiteralString();
        // Built by hand because no saved token belongs to it; it borrows the position of the
        // predicate's node and gets the object context directly.
        auto nullConst = std::make_unique<TQUELDAExprToken>();
        nullConst->FTokenType = etCONST;
        nullConst->FIsNull = true;
        nullConst->FLine = node->FLine;
        nullConst->FColumn = node->FColumn;
        nullConst->FSourceObject = FObjectContext;
        NextToken();
        MakeBinary(*node, op, std::move(left), std::move(nullConst));
        node->FDataType = dtBoolean;
        return node;
    }

    bool negated = false;
    if (CheckTokenSymbol("NOT")) {
        NextToken();
        if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
            ExpectedExpressionError("expression", false);
        node->FTokenLiteral = SaveTokenLiteralString();
        if (!extAllowed) InvalidExpressionError(true);
        negated = true;
    } else if (!extAllowed) {
        InvalidExpressionError(false);
    }
    return ParseExtendedPredicate(std::move(left), options, negated, std::move(node));
}

// Operands are added in a fixed order: the tested value, then the pattern and optional escape for
// LIKE, the lower and upper bound for BETWEEN, or the list items for IN. Anything other than LIKE
// or BETWEEN is taken as IN, so callers must have checked the word.
ExprTreePtr TQUELDAExprParser::ParseExtendedPredicate(ExprTreePtr left, TQUELDAParseOptions options,
                                                      bool negated, ExprTreePtr node)
{
    node->FTokenType = etEXTBINARY;
    node->FDataType = dtBoolean;
    node->AddArgumentExpToken(std::move(left));
    if (CheckTokenSymbol("LIKE")) {
        node->FTokenOperator = negated ? eoNOTLIKE : eoLIKE;
        NextToken();
        node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
        if (CheckTokenSymbol("ESCAPE")) {
            NextToken();
            node->AddArgumentExpToken(ParseExpression8(InnerParseOptions(options)));
        }
    } else if (CheckTokenSymbol("BETWEEN")) {
        node->FTokenOperator = negated ? eoNOTBETWEEN : eoBETWEEN;
        NextToken();
        // Level 5 stops before AND, which keeps the AND between the bounds from being read as a
        // logical operator. In x BETWEEN 1 AND 5 AND y = 2 the second AND is left for level 2.
        node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
        ErrorIfNotSymbol("AND");
        NextToken();
        node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
    } else { // IN
        NextToken();
        TNestingScope list(*this);
        ErrorIfNotSkipToken('(');
        if (CheckTokenSymbol("SELECT")) {
            TNestingScope subSelects(*this, true);
            if (!HasParseOption(options, pmAllowSubSelects)) InvalidExpressionError(false);
            // A parser without an owner and an owner that offers no sub-query end in the same
            // error.
            TQUELDABaseObject* subQuery = FOwner ? FOwner->CreateSubQuery(FObjectContext) : nullptr;
            if (!subQuery) InvalidExpressionError(false);
            node->FTokenOperator = negated ? eoNOTSUBIN : eoSUBIN;
            MarkSaveToken();
            ExprTreePtr holder = GetNewExpToken();
            holder->FTokenType = etFIELD;
            holder->FSourceObject = subQuery;
            // The sub-select's own expressions are measured when its
            // statement's outermost calls return.
            TQUELDABaseObject* previous = FObjectContext;
            const int statementCalls = FStatementCalls;
            FObjectContext = subQuery;
            // Makes the present call depth the base for the nested statement: with FCalls at 6,
            // its outermost calls count 7, one above the base, and are measured as outermost.
            FStatementCalls = FCalls;
            try {
                holder->FTokenLiteral = FOwner->ParseSubQuery(subQuery, *this);
            } catch (...) {
                // The context and the call base must be restored on an error too, or later parsing
                // with this parser would still refer to the sub-query.
                FObjectContext = previous;
                FStatementCalls = statementCalls;
                throw;
            }
            FObjectContext = previous;
            FStatementCalls = statementCalls;
            node->AddArgumentExpToken(std::move(holder));
        } else {
            node->FTokenOperator = negated ? eoNOTIN : eoIN;
            node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
            while (SkipToken(','))
                node->AddArgumentExpToken(ParseExpression5(InnerParseOptions(options)));
        }
        ErrorIfNotSkipToken(')');
    }
    return node;
}

// Joins from the left, so a - b - c is (a - b) - c. Concatenation by || shares eoADD with '+',
// which leaves the node's literal to show which was written.
ExprTreePtr TQUELDAExprParser::ParseExpression5(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    ExprTreePtr result = ParseExpression6(options);
    while (FToken == '+' || FToken == '-' || FToken == '|') {
        if (LeftIsAllFields(result.get())) InvalidExpressionError(true);
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        TQUELDAExprOperator op = FToken == '-' ? eoSUB : eoADD;
        if (FToken == '|') {
            NextToken();
            // The scanner delivers each '|' separately, so a single one is an error here.
            if (FToken != '|') ExpectedTokenError('|');
            node->FTokenLiteral = SaveTokenLiteralString();
        }
        NextToken();
        ExprTreePtr right = ParseExpression6(InnerParseOptions(options));
        result = Arithmetic(std::move(node), op, std::move(result), std::move(right));
    }
    return call.Measured(std::move(result));
}

ExprTreePtr TQUELDAExprParser::ParseExpression6(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    ExprTreePtr result = ParseExpression7(options);
    // After a complete left operand '*' can only mean multiplication; the all-columns "*" is an
    // operand and was read by a higher level.
    while (FToken == '*' || FToken == '/' || CheckTokenSymbol("MOD")) {
        if (LeftIsAllFields(result.get())) InvalidExpressionError(true);
        MarkSaveToken();
        ExprTreePtr node = GetNewExpToken();
        const TQUELDAExprOperator op = FToken == '*' ? eoMUL : FToken == '/' ? eoDIV : eoMOD;
        NextToken();
        ExprTreePtr right = ParseExpression7(InnerParseOptions(options));
        result = Arithmetic(std::move(node), op, std::move(result), std::move(right));
    }
    return call.Measured(std::move(result));
}

// A sign covers just the one level 8 operand after it, so -a * b is (-a) * b.
ExprTreePtr TQUELDAExprParser::ParseExpression7(TQUELDAParseOptions options)
{
    TCallScope call(*this);
    if (FToken != '+' && FToken != '-')
        return call.Measured(ParseExpression8(options));
    TNestingScope nested(*this);
    MarkSaveToken();
    ExprTreePtr node = GetNewExpToken();
    const char sign = FToken;
    NextToken();
    ExprTreePtr operand = ParseExpression8(InnerParseOptions(options));
    node->FTokenType = etUNARY;
    node->FTokenOperator = sign == '-' ? eoMINUS : eoPLUS;
    node->FDataType = operand->FDataType;
    // Joins sign and operand literal, so '-' before 5 gives "-5". This and the type above must be
    // read before the operand is moved into the node.
    node->FTokenLiteral = std::string(1, sign) + operand->FTokenLiteral;
    node->FLeftExpToken = std::move(operand);
    return call.Measured(std::move(node));
}
