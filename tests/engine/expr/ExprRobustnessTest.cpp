// Seeded robustness runs: random and mutated bytes fed to the unpacker of
// packed trees, and random and mutated texts fed to the parser; whatever
// they accept is verified, prepared and evaluated as well. Only engine
// errors (and the parser's conversion error for a bad "#" code) may come
// out; the sanitizers watch for everything else. A failing seed repeats.
#include "tests/engine/expr/ExprTestSupport.h"
#include "engine/expr/tokens/ExprPacked.h"
#include "engine/expr/evaluator/ExprPrepare.h"
#include "engine/expr/tokens/ExprTreeUtils.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace kvx::test;

// Used by both tests: packed as the corpus for the unpacker and as starting texts for the parser.
// Each text must parse and verify against FuzzTable as it stands, since the corpus is built
// outside any try block and an engine error there ends the test.
const char* const kSeedTexts[] = {
    "Name = 'abc*' AND Nr > 5",
    "UPPER(Name) LIKE 'M%' ESCAPE '\\' OR Nr IN (1, 2, NULL)",
    "SUBSTRING(Name FROM Nr FOR 3) + REPEAT('x', Nr) = LEFT(Name, 2)",
    "CASE Nr WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE NULL END",
    "EXTRACT(WEEK FROM Datum) BETWEEN 1 AND 53",
    "CAST(Betrag AS DECIMAL(10,2)) * 2 / (Nr - 5)",
    "COALESCE(NULL, Nr, 3) + IF(Aktiv THEN 1 ELSE 0)",
    "ROUND(Betrag TO 2) + TRUNCATE(-Betrag, 1) + SQRT(ABS(Betrag)) + LOG(Nr)",
    "TRIM(BOTH 'x' FROM Name) || CAST(Datum AS VARCHAR(10))",
    "NULLIF(Nr, 0) IS NOT NULL AND NOT Aktiv",
    "SUM(Nr) + COUNT(*) + MAX(Betrag) > 0 AND LIST(Name, ',') = 'x'",
    "POWER(2 TO Nr) + CEILING(Betrag) + MOD(Nr, 3) + RAND(RANGE 10)",
    "Datum + 1 > '2024-01-01' AND Stempel - Datum > 0.5",
    "? = Nr AND POS('a' IN ?) > 0",
    "#65 + ALLTRIM(' x ') + CURRENT_GUID",
};

// Pieces inserted into the seed texts or strung together on their own. Among them are quotes and
// comments left open, numbers at or beyond the limits of 32 and 64 bits, a date that does not
// exist, and Unbekannt, a column FuzzTable does not have.
const char* const kTokens[] = {
    " ", "(", ")", ",", "'", "\"", "[", "]", "*", "+", "-", "/", "||", "=", "<>", "<", ">=", "?", ".", "#",
    "%", "_", "\\", "\n", "--", "/*", "*/", "0", "1", "-2147483648", "99999999999999999999", "1.5e308",
    "1.2.3", "NULL", "TRUE", "AND", "OR", "NOT", "LIKE", "IN", "BETWEEN", "IS", "SELECT", "CASE", "WHEN",
    "THEN", "ELSE", "END", "CAST", "AS", "VARCHAR(0)", "DECIMAL(9,9)", "WIDECHAR(300)", "BYTES(1)",
    "EXTRACT", "YEAR", "FROM", "FOR", "TRIM", "LEADING", "SUBSTRING", "REPEAT", "LEFT", "SQRT", "POWER",
    "IF", "COALESCE", "NULLIF", "SUM", "COUNT", "LIST", "Name", "Nr", "Betrag", "Datum", "Aktiv",
    "Stempel", "Unbekannt", "'2024-02-30'", "'x*'", "'%'",
};

TestTable FuzzTable()
{
    TestTable table;
    table.Set("Name", TextColumn("Meier"));
    table.Set("Nr", NumberColumn<std::int32_t>(dtInteger, 7));
    // Negative, so that an edit which removes ABS from a seed text can hand SQRT a negative
    // number.
    table.Set("Betrag", NumberColumn<double>(dtFloat, -12.5));
    table.Set("Datum", DateColumn(2024, 2, 29));
    table.Set("Stempel", NumberColumn<double>(dtTimeStamp, 63840000000000.0));
    table.Set("Aktiv", NumberColumn<std::uint16_t>(dtBoolean, 1));
    return table;
}

// Supplies NULL for any column (unpacked trees name columns freely).
class NullSupplier : public TQUELDAFieldValueSupplier {
public:
    // Sets only the NULL flag and leaves the value buffer alone, so it does not depend on the type
    // or size an unpacked node claims.
    void GetFieldValue(const void*, TQUELDAExprToken& field) override { field.FIsNull = true; }
};

// Verifies, evaluates, prepares and evaluates again whatever was accepted;
// engine errors are expected answers.
void Exercise(TQUELDAExprToken& tree, TQUELDAExprVerifierOwner* owner, TQUELDAFieldValueSupplier& supplier)
{
    (void)ExpressionToText(&tree);
    // Text, copy and packing stand outside the try block: a tree that was accepted must get
    // through them without even an engine error. The verifier then works on the copy, so the
    // caller's tree is not the one it may rewrite.
    ExprTreePtr copy = CopyExprTree(&tree);
    std::vector<std::uint8_t> packed;
    PackExprTree(&tree, packed);
    try {
        TQUELDAExprVerifier verifier(owner);
        verifier.FErrorCode = QUELDA_INVALIDFILTER;
        verifier.VerifyExpression(copy.get(), true, true, true);
        EvaluateExpression(*copy, nullptr, 0, &supplier);
        ExprTreePtr prepared = PrepareExpressionTree(copy.get(), 0, false, false, &supplier);
        // The preparation may return no tree, hence the check.
        if (prepared) EvaluateExpression(*prepared, nullptr, 0, &supplier);
    } catch (const EQUELDAEngineError&) {
    }
}

// Applies one of five changes, picked with equal chance, to its own copy of the bytes. The result
// may be empty, and it may equal the input, for example when the cut keeps the full length.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& random)
{
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, because n - 1 would wrap around to
    // the largest size_t.
    auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(random) : 0; };
    // Values at the edges of signed and unsigned 32-bit numbers, and the length of the buffer
    // itself, which a length or count inside the data could wrongly claim.
    const std::uint32_t interesting[] = {0, 1, 4, 111, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                         static_cast<std::uint32_t>(bytes.size())};
    switch (pick(5)) {
    case 0: // flip bytes
        // One to eight flips. The XOR value is 1 to 255 and never 0, so each flip does change its
        // byte, though two on the same byte can cancel out.
        for (std::size_t i = 0, n = 1 + pick(8); i < n && !bytes.empty(); ++i)
            bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
        break;
    case 1: // overwrite a 32-bit item
        if (bytes.size() >= 4) {
            // The last start that still leaves four bytes: with 10 bytes, pick(7) gives 0 to 6,
            // and 6 covers bytes 6 to 9.
            const std::size_t at = pick(bytes.size() - 3);
            rtl::PutLE<std::uint32_t>(bytes.data(), bytes.size(), at, interesting[pick(std::size(interesting))]);
        }
        break;
    case 2: // cut
        bytes.resize(pick(bytes.size() + 1));
        break;
    case 3: { // duplicate a range
        if (bytes.empty()) break;
        // The range ends within the buffer: with 10 bytes and from = 7 the length is 0 to 3.
        const std::size_t from = pick(bytes.size()), length = pick(bytes.size() - from + 1);
        // A separate copy is needed, since vector::insert must not be given a range of the same
        // vector.
        std::vector<std::uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)), part.begin(), part.end());
        break;
    }
    default: // random bytes
        bytes.resize(pick(400));
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(pick(256));
        break;
    }
    return bytes;
}

TEST(ExprRobustnessTest, TheUnpackerSurvivesRandomAndMutatedBytes)
{
    // The fixed seed gives the same inputs on each run with the same standard library, so the
    // traced number i is enough to find a failing input again.
    std::mt19937 random(20241231);
    std::vector<std::vector<std::uint8_t>> corpus;
    for (const char* text : kSeedTexts) {
        TestTable table = FuzzTable();
        ExprTreePtr tree = ParseAndVerify(text, table);
        std::vector<std::uint8_t> bytes;
        bytes.resize(static_cast<std::size_t>(PackExprTree(tree.get(), bytes)));
        corpus.push_back(bytes);
    }
    NullSupplier supplier;
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        // Takes the seeds in turn: 15 of them in 3000 runs, 200 runs each.
        const std::vector<std::uint8_t>& seed = corpus[static_cast<std::size_t>(i) % corpus.size()];
        std::vector<std::uint8_t> bytes = Mutate(seed, random);
        if (i % 4 == 0) bytes = Mutate(bytes, random);
        // data() of an empty vector may be null; this byte gives the unpacker a valid pointer
        // along with the length 0.
        static const std::uint8_t none = 0;
        ExprTreePtr tree;
        try {
            UnpackExprTree(bytes.empty() ? &none : bytes.data(), bytes.size(), tree);
        } catch (const EQUELDAEngineError& e) {
            // Only these two codes count as a proper refusal of bad bytes. Another engine code
            // fails the check, and an exception of another type leaves the loop and fails the
            // test.
            EXPECT_TRUE(e.ErrorCode() == QUELDA_REMOTEINVREQUEST || e.ErrorCode() == QUELDA_UNCOMPRESS);
            continue;
        }
        ++accepted;
        // There is no table behind an unpacked tree, so the verifier gets no owner and the
        // supplier answers NULL for whatever column is named.
        Exercise(*tree, nullptr, supplier);
    }
    EXPECT_GT(accepted, 50); // some mutations also reach the evaluator
}

TEST(ExprRobustnessTest, TheParserSurvivesRandomAndMutatedTexts)
{
    std::mt19937 random(4711);
    // Unlike the one in Mutate this has no guard for 0; callers pass at least 1, hence the size()
    // + 1 below for a text that edits have emptied.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        std::string text = kSeedTexts[pick(std::size(kSeedTexts))];
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            const std::size_t at = pick(text.size() + 1);
            switch (pick(4)) {
            case 0: text.insert(at, kTokens[pick(std::size(kTokens))]); break;
            // Removes up to seven characters; erase stops at the end of the text by itself, and at
            // may equal the size.
            case 1: text.erase(at, pick(8)); break;
            // The end position is valid for inserting but has no character to replace. The new one
            // is 1 to 255, never a zero byte.
            case 2: if (at < text.size()) text[at] = static_cast<char>(1 + pick(255)); break;
            default: text.insert(at, std::string(1 + pick(3), "()'\"[*"[pick(6)])); break;
            }
        }
        // Every tenth run drops the edited seed for 0 to 29 tokens in random order, so the empty
        // text occurs as well.
        if (i % 10 == 0) {
            text.clear();
            for (std::size_t n = pick(30); n > 0; --n) text += std::string(kTokens[pick(std::size(kTokens))]) + " ";
        }
        TestTable table = FuzzTable();
        ExprTreePtr tree;
        try {
            TQUELDAExprParser parser;
            parser.FErrorCode = QUELDA_SQLPARSE;
            parser.SetExpression(text, 1, 1);
            parser.NextToken();
            // All options, including "*" as a column, which kEvalOptions leaves out.
            tree = parser.ParseExpression1(0x3F);
        } catch (const EQUELDAEngineError&) {
            continue;
        } catch (const rtl::EConvertError&) {
            continue; // "#" with a number beyond 32 bits
        }
        ++parsed;
        // Here the table is both the owner that binds the columns and the supplier of their
        // values.
        Exercise(*tree, &table, table);
    }
    // Keeps the run meaningful: if edits spoiled nearly all texts, the verifier and evaluator
    // would hardly be reached.
    EXPECT_GT(parsed, 300);
}

} // namespace
