// PrepareExpressionTree and the folding of constant subtrees.
#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprNodeSize.h"

#include "engine/expr/tokens/ExprTreeUtils.h"
#include "engine/expr/evaluator/Operators.h"
#include "engine/expr/evaluator/OperatorSupport.h"
#include "engine/expr/values/ValueConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Preparer {
    std::uint32_t Locale;
    bool CaseInsensitive;
    bool NoPartialMatch;
    TQUELDAFieldValueSupplier* Supplier;

    ExprTreePtr Prepare(TQUELDAExprToken& node, TQUELDAExprToken* parent);

private:
    ExprTreePtr NewCopy(const TQUELDAExprToken& node, TQUELDAExprToken* parent)
    {
        auto copy = std::make_unique<TQUELDAExprToken>();
        copy->Copy(node);
        copy->FLine = node.FLine;
        copy->FColumn = node.FColumn;
        copy->FUpperExpToken = parent;
        return copy;
    }

    // The operand prepared when it holds a column, otherwise folded with the template.
    // A number that the template's type cannot hold (2.5 against an INTEGER
    // column) keeps its own type behind a unary plus: it is no constant an
    // index key is made from, so the condition is tested on each record
    // with the value as it is and an index never changes its rows.
    ExprTreePtr PrepareOrFold(TQUELDAExprToken& operand, const TQUELDAExprToken& templateNode,
                              TQUELDAExprToken* parent)
    {
        if (ExpressionHasFields(&operand)) return Prepare(operand, parent);
        ExprTreePtr folded = EvaluateConstantSubtree(templateNode, operand, nullptr, Locale, Supplier);
        folded->FUpperExpToken = parent;
        if (&templateNode == &operand || !LosesValue(operand, *folded, Locale)) return folded;
        ExprTreePtr own = EvaluateConstantSubtree(operand, operand, nullptr, Locale, Supplier);
        auto plus = std::make_unique<TQUELDAExprToken>();
        plus->FTokenType = etUNARY;
        plus->FTokenOperator = eoPLUS;
        plus->FTokenLiteral = "+";
        plus->CopyValue(*own);
        plus->FLine = operand.FLine;
        plus->FColumn = operand.FColumn;
        plus->FUpperExpToken = parent;
        own->FUpperExpToken = plus.get();
        plus->FLeftExpToken = std::move(own);
        return plus;
    }

    // Whether the evaluated number lost its value when folded into another
    // numeric type: a value of the column's type compares with the folded
    // number otherwise than with the evaluated one. The two must compare
    // equal, exactly (a literal's decimal included); and a FLOAT folded
    // into a DECIMAL must be the FLOAT of that one decimal only, as a
    // DECIMAL meets a FLOAT as the FLOAT nearest to it and beyond about
    // 10^11 neighbouring decimals share one.
    static bool LosesValue(const TQUELDAExprToken& evaluated, const TQUELDAExprToken& folded, std::uint32_t locale)
    {
        const auto numeric = [](std::uint8_t type) {
            return type == dtSmallInt || type == dtInteger || type == dtFloat || type == dtDecimal ||
                   type == dtWord || type == dtLargeInt;
        };
        if (evaluated.FIsNull || folded.FIsNull || evaluated.FDataType == folded.FDataType ||
            !numeric(evaluated.FDataType) || !numeric(folded.FDataType))
            return false;
        if (folded.FInvalidValue || CompareOrderedValues(evaluated, folded, locale).value_or(1) != 0)
            return true;
        if (folded.FDataType != dtDecimal || evaluated.FDataType != dtFloat || evaluated.WrittenNumber())
            return false;
        const double value = kvx::ReadValue<double>(evaluated.Value());
        const std::int64_t c = kvx::BcdToCurrencyValue(folded.Value());
        const auto floatOf = [](std::int64_t currency) {
            return kvx::DoubleOf(kvx::Number{kvx::Number::Currency, currency});
        };
        return (c > INT64_MIN && floatOf(c - 1) == value) || (c < INT64_MAX && floatOf(c + 1) == value);
    }

    static void SetLeft(TQUELDAExprToken& node, ExprTreePtr child) { node.FLeftExpToken = std::move(child); }
    static void SetRight(TQUELDAExprToken& node, ExprTreePtr child) { node.FRightExpToken = std::move(child); }
    static void AddArgument(TQUELDAExprToken& node, ExprTreePtr child) { node.AddArgumentExpToken(std::move(child)); }

    static bool SameCaseFunction(const TQUELDAExprToken* field, const TQUELDAExprToken* other)
    {
        return IsCaseFunctionOfField(field) && IsCaseFunction(other) &&
               OperationOf(field->FTokenOperator) == OperationOf(other->FTokenOperator);
    }

    // NOT BETWEEN as NOT over BETWEEN: the key range of BETWEEN is its
    // records exactly, NULL bounds included (a bound that is NULL, or
    // becomes NULL for a join's source row, leaves none), and NOT takes
    // every other record, so an index gives the rows of the evaluator.
    static ExprTreePtr NegatedBetween(ExprTreePtr between, TQUELDAExprToken* parent)
    {
        auto negation = std::make_unique<TQUELDAExprToken>();
        negation->Copy(*between);
        negation->FLine = between->FLine;
        negation->FColumn = between->FColumn;
        negation->FTokenType = etUNARY;
        negation->FTokenOperator = eoNOT;
        negation->FTokenLiteral = "NOT";
        negation->FUpperExpToken = parent;
        between->FTokenOperator = eoBETWEEN;
        between->FTokenLiteral = "BETWEEN";
        between->FUpperExpToken = negation.get();
        negation->FLeftExpToken = std::move(between);
        return negation;
    }

    static ExprTreePtr TrueConstant(TQUELDAExprToken* parent)
    {
        auto truth = std::make_unique<TQUELDAExprToken>();
        truth->FTokenType = etCONST;
        truth->FTokenLiteral = "TRUE";
        truth->FDataType = dtBoolean;
        kvx::SetValueSize(*truth, 2);
        truth->Value()[0] = 1;
        truth->FUpperExpToken = parent;
        return truth;
    }

    // n characters of the prefix remain in the constant: a partial compare,
    // or a condition that always (=) or never (<>) holds when none remain.
    static void ApplyPrefix(TQUELDAExprToken& node, std::size_t n)
    {
        if (n == 0) {
            node.FTokenType = etBINARY;
            node.FLeftExpToken = TrueConstant(&node);
            node.FRightExpToken = TrueConstant(&node);
            node.FPartialLength = 0;
            return;
        }
        TQUELDAExprToken& constant = *node.FRightExpToken;
        node.FPartialLength = static_cast<std::int32_t>(n);
        kvx::SetValueSize(constant, static_cast<std::int32_t>(n) + 1);
        constant.Value()[n] = 0;
    }

    ExprTreePtr PrepareComparison(TQUELDAExprToken& node, TQUELDAExprToken* parent);
    ExprTreePtr PrepareLike(TQUELDAExprToken& node, TQUELDAExprToken* parent);
};

bool IsTextConstant(const TQUELDAExprToken* node)
{
    return node && node->FTokenType == etCONST && !node->FIsNull && node->FDataType == dtString;
}

ExprTreePtr Preparer::PrepareComparison(TQUELDAExprToken& node, TQUELDAExprToken* parent)
{
    ExprTreePtr copy = NewCopy(node, parent);
    TQUELDAExprToken& left = *node.FLeftExpToken;
    TQUELDAExprToken& right = *node.FRightExpToken;
    copy->FCaseInsensitive = SameCaseFunction(&left, &right);
    SetLeft(*copy, Prepare(left, copy.get()));
    SetRight(*copy, PrepareOrFold(right, left, copy.get()));
    copy->FPartialLength = 0;
    const std::uint8_t op = OperationOf(copy->FTokenOperator);
    if ((op != eoEQ && op != eoNE) || !IsTextConstant(copy->FRightExpToken.get())) return copy;
    const std::string text = copy->FRightExpToken->ValueAsString();
    const bool prefix = IsPrefixPattern(text.c_str(), '*', '\0');
    if (!CaseInsensitive && !prefix) return copy;
    copy->FTokenType = etCOMPARE;
    copy->FCaseInsensitive = CaseInsensitive;
    if (prefix && !NoPartialMatch) {
        const std::size_t last = text.find_last_not_of('*');
        ApplyPrefix(*copy, last == std::string::npos ? 0 : last + 1);
    }
    return copy;
}

ExprTreePtr Preparer::PrepareLike(TQUELDAExprToken& node, TQUELDAExprToken* parent)
{
    ExprTreePtr copy = NewCopy(node, parent);
    TQUELDAExprToken* value = node.GetArgumentExpToken(0);
    TQUELDAExprToken* pattern = node.GetArgumentExpToken(1);
    TQUELDAExprToken* escape = node.GetArgumentExpToken(2);
    if (!value || !pattern) return copy;
    copy->FCaseInsensitive = SameCaseFunction(value, pattern);
    AddArgument(*copy, Prepare(*value, copy.get()));
    AddArgument(*copy, PrepareOrFold(*pattern, *value, copy.get()));
    char escapeChar = '\0';
    if (escape) {
        AddArgument(*copy, Prepare(*escape, copy.get()));
        escapeChar = static_cast<char>(copy->FArgumentExpTokens[2]->Value()[0]);
    }
    TQUELDAExprToken* preparedPattern = copy->GetArgumentExpToken(1);
    if (!IsTextConstant(preparedPattern)) return copy;
    std::string text = preparedPattern->ValueAsString();
    if (text.find('_') != std::string::npos || !IsPrefixPattern(text.c_str(), '%', escapeChar)) return copy;

    copy->FTokenType = etCOMPARE;
    copy->FTokenOperator = OperationOf(copy->FTokenOperator) == eoLIKE ? eoEQ : eoNE;
    // Value and pattern move to the operands; the escape goes with the list.
    copy->FLeftExpToken = std::move(copy->FArgumentExpTokens[0]);
    copy->FRightExpToken = std::move(copy->FArgumentExpTokens[1]);
    copy->FArgumentExpTokens.clear();
    // Trailing wildcards go; an escaped "%" is a literal one and counts once.
    std::size_t n = text.size();
    std::size_t p = text.size();
    while (p > 0 && text[p - 1] == '%') {
        if (escapeChar && p >= 2 && text[p - 2] == escapeChar) {
            text[p - 2] = '%';
            --n;
            p -= 2;
        } else {
            --n;
            --p;
        }
    }
    if (n == 0) {
        // "%" alone matches every text but no NULL: the value IS NOT NULL
        // (NOT LIKE: IS NULL), never the always-true shortcut of a prefix
        // compare, so a NULL value is false for LIKE however it is tested.
        copy->FTokenType = etBINARY;
        copy->FTokenOperator = OperationOf(copy->FTokenOperator) == eoEQ ? eoNE : eoEQ;
        copy->FPartialLength = 0;
        preparedPattern->FIsNull = true;
        kvx::SetValueSize(*preparedPattern, 1);
        preparedPattern->Value()[0] = 0;
        return copy;
    }
    std::memcpy(preparedPattern->Value(), text.data(), text.size());
    ApplyPrefix(*copy, n);
    return copy;
}

ExprTreePtr Preparer::Prepare(TQUELDAExprToken& node, TQUELDAExprToken* parent)
{
    const std::uint8_t op = OperationOf(node.FTokenOperator);
    switch (node.FTokenType) {
    case etFIELD:
    case etCONST:
        return NewCopy(node, parent);
    case etUNARY: {
        if (!node.FLeftExpToken) return NewCopy(node, parent);
        if (!ExpressionHasFields(node.FLeftExpToken.get())) {
            ExprTreePtr folded = EvaluateConstantSubtree(node, node, nullptr, Locale, Supplier);
            folded->FUpperExpToken = parent;
            return folded;
        }
        ExprTreePtr copy = NewCopy(node, parent);
        SetLeft(*copy, Prepare(*node.FLeftExpToken, copy.get()));
        return copy;
    }
    case etBINARY: {
        if (!node.FLeftExpToken || !node.FRightExpToken) return NewCopy(node, parent);
        if (op >= eoEQ && op <= eoLE) return PrepareComparison(node, parent);
        ExprTreePtr copy = NewCopy(node, parent);
        SetLeft(*copy, PrepareOrFold(*node.FLeftExpToken, *node.FLeftExpToken, copy.get()));
        SetRight(*copy, PrepareOrFold(*node.FRightExpToken, *node.FRightExpToken, copy.get()));
        return copy;
    }
    case etEXTBINARY: {
        if (op == eoLIKE || op == eoNOTLIKE) return PrepareLike(node, parent);
        ExprTreePtr copy = NewCopy(node, parent);
        TQUELDAExprToken* value = node.GetArgumentExpToken(0);
        if (!value) return copy;
        if (op == eoSUBIN || op == eoNOTSUBIN) {
            for (const ExprTreePtr& argument : node.FArgumentExpTokens)
                AddArgument(*copy, argument ? Prepare(*argument, copy.get()) : nullptr);
            return copy;
        }
        bool caseFunctions = node.ArgumentCount() > 1;
        for (int i = 1; i < node.ArgumentCount(); ++i)
            caseFunctions = caseFunctions && SameCaseFunction(value, node.GetArgumentExpToken(i));
        copy->FCaseInsensitive = caseFunctions;
        AddArgument(*copy, Prepare(*value, copy.get()));
        for (int i = 1; i < node.ArgumentCount(); ++i) {
            TQUELDAExprToken* item = node.GetArgumentExpToken(i);
            AddArgument(*copy, item ? PrepareOrFold(*item, *value, copy.get()) : nullptr);
        }
        if (op == eoNOTBETWEEN) return NegatedBetween(std::move(copy), parent);
        return copy;
    }
    case etFUNC: {
        ExprTreePtr copy = NewCopy(node, parent);
        // The condition and result lists of CASE are no values of their own.
        const bool lists = op == eoCASE || op == eoCASEOPTION || op == eoCASERESULT;
        for (const ExprTreePtr& argument : node.FArgumentExpTokens) {
            if (!argument) AddArgument(*copy, nullptr);
            else if (lists && argument->FTokenType == etFUNC) AddArgument(*copy, Prepare(*argument, copy.get()));
            else AddArgument(*copy, PrepareOrFold(*argument, *argument, copy.get()));
        }
        return copy;
    }
    default: // compare, tuple and empty nodes: a tree is prepared once
        return nullptr;
    }
}

} // namespace

ExprTreePtr EvaluateConstantSubtree(const TQUELDAExprToken& templateNode, TQUELDAExprToken& subtree,
                                    const void* recordBuffer, std::uint32_t localeID,
                                    TQUELDAFieldValueSupplier* supplier)
{
    // The template may be the subtree itself: read its type before evaluating.
    const std::uint8_t type = templateNode.FDataType, subType = templateNode.FSubType;
    const std::int32_t size = templateNode.FDataSize;
    const std::uint8_t decimals = templateNode.FDataDecimals;

    auto constant = std::make_unique<TQUELDAExprToken>();
    constant->FTokenType = etCONST;
    constant->FTokenLiteral = ExpressionToText(&subtree);
    constant->FLine = subtree.FLine;
    constant->FColumn = subtree.FColumn;
    constant->FSourceObject = subtree.FSourceObject;
    EvaluateExpression(subtree, recordBuffer, localeID, supplier);
    constant->CopyValue(subtree);
    if (constant->FDataType == dtString || constant->FDataType == type) return constant;
    if (!constant->FIsNull) {
        std::vector<unsigned char> work(static_cast<std::size_t>(constant->FValueBufferSize), 0);
        if (!work.empty()) std::memcpy(work.data(), constant->Value(), work.size());
        bool overflow = false;
        const kvx::TWrittenNumber* written = constant->WrittenNumber();
        if (type == dtDecimal && written && !written->Above && written->Floor >= INT64_MIN &&
            written->Floor <= INT64_MAX && work.size() >= static_cast<std::size_t>(kvx::kBcdSize)) {
            // A literal on the currency steps becomes the decimal it spells,
            // also where its FLOAT holds fewer digits.
            overflow = !kvx::WriteBcdCurrency(work.data(), static_cast<std::int64_t>(written->Floor), decimals);
        } else {
            ConvertScalarValue(constant->FDataType, constant->Value(), type, overflow, work.data(), decimals);
        }
        kvx::SetValueSize(*constant, size);
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(size, 0)), work.size());
        if (n) std::memcpy(constant->Value(), work.data(), n);
        constant->FInvalidValue = overflow;
        constant->FWrittenNumber = {};
    } else {
        kvx::SetValueSize(*constant, size);
    }
    constant->FDataType = type;
    constant->FSubType = subType;
    constant->FDataDecimals = decimals;
    return constant;
}

ExprTreePtr PrepareExpressionTree(TQUELDAExprToken* tree, std::uint32_t localeID, bool caseInsensitive,
                                  bool noPartialMatch, TQUELDAFieldValueSupplier* supplier)
{
    if (!tree) return nullptr;
    Preparer preparer{localeID, caseInsensitive, noPartialMatch, supplier};
    return preparer.Prepare(*tree, nullptr);
}
