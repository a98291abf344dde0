// Node kinds and operator codes of the expression tree. The numbers are
// fixed: packed trees carry them across the wire and the evaluator selects
// the operation by the low seven bits of the operator byte.
#pragma once

#include <cstdint>

// Node kinds of TQUELDAExprToken.
enum TQUELDAExprTokenType : std::uint8_t {
    etNULL = 0,      // not produced
    etUNARY = 1,     // NOT, unary plus and minus: FLeftExpToken
    etBINARY = 2,    // AND, OR, comparisons, arithmetic: FLeftExpToken, FRightExpToken
    etCOMPARE = 3,   // comparison prepared for partial length or case-insensitivity
    etEXTBINARY = 4, // LIKE, BETWEEN, IN and their NOT forms: arguments
    etFIELD = 5,     // a column, "*", the holder of a sub-select
    etCONST = 6,     // literals, NULL, TRUE, FALSE, "?" parameters
    etTUPLE = 7,     // not produced
    etFUNC = 8,      // functions, aggregates, CAST, CASE, EXTRACT: arguments
};

// Set of node kinds: bit n for kind n.
using TQUELDAExprTokenTypeSet = std::uint16_t;

constexpr TQUELDAExprTokenTypeSet TokenTypeBit(TQUELDAExprTokenType t)
{
    return static_cast<TQUELDAExprTokenTypeSet>(1u << t);
}

// Operators and functions, 110 values in this order.
enum TQUELDAExprOperator : std::uint8_t {
    eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE,
    eoNOT, eoAND, eoOR, eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD,
    eoSUB, eoMUL, eoDIV, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG,
    eoSTDDEV, eoLIKE, eoIN, eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN,
    eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING, eoREPLACE,
    eoPOS, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH,
    eoLEFT, eoRIGHT, eoREPEAT, eoCONCAT, eoCAST, eoEXTRACTYEAR,
    eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK,
    eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND,
    eoEXTRACTMSECOND, eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS,
    eoMSECSSECS, eoMSECSMSECS, eoIF, eoCOALESCE, eoIFNULL, eoABS, eoROUND,
    eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT,
    eoDEGREES, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS,
    eoRAND, eoSIGN, eoSIN, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH,
    eoTEXTOCCURS, eoLASTAUTOINC, eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE,
    eoCURTIME, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS, eoNOTSUBEXISTS,
    eoNULLIF, eoCASE, eoCASEOPTION, eoCASERESULT, eoLIST,
};

constexpr int QUELDAExprOperatorCount = eoLIST + 1;

// The operation an operator byte selects: only its low seven bits count.
constexpr TQUELDAExprOperator OperationOf(std::uint8_t op)
{
    return static_cast<TQUELDAExprOperator>(op & 0x7F);
}
