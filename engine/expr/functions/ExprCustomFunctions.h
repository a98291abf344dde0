// Calls of custom SQL functions, the functions an application registers
// with the engine. The evaluator reaches the registry and the hook through
// TQUELDACustomFunctionHost, which the engine manager implements and
// installs; without a host every custom function gives NULL.
#pragma once

#include "engine/expr/evaluator/ExprEvaluator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A registered function: name, result type and sub-type, and the data type
// and sub-type of each parameter.
struct TQUELDACustomFunctionInfo {
    std::string FunctionName;
    std::uint8_t ResultType = 0;
    std::uint8_t ResultSubType = 0;
    struct Param {
        std::uint8_t DataType = 0;
        std::uint8_t SubType = 0;
    };
    std::vector<Param> Params;
};

// One argument as it is described to the hook: the fields of a stored field
// definition that are filled (the rest is zero). At Offset the values buffer
// holds a null byte (1 = not NULL) and then the value. A BLOB, and a text
// longer than 512 characters, is presented as data type 3 with size 8: a
// 32-bit length and a 32-bit handle, the argument's 1-based number, whose
// bytes are in LongValue.
struct TQUELDACustomFunctionArgument {
    std::uint16_t FieldNum = 0;
    std::string FieldName;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::int32_t DataSize = 0;
    std::uint8_t DataDecimals = 0;
    std::int32_t Offset = 0;
    std::string_view LongValue;
};

class TQUELDACustomFunctionHost {
public:
    virtual ~TQUELDACustomFunctionHost() = default;
    // The registered function of that name (ignoring case); false when none.
    virtual bool FindCustomFunction(const std::string& name, TQUELDACustomFunctionInfo& info) = 0;
    // Runs the application's function; false when it gives no result,
    // otherwise result holds the result bytes. May raise anything.
    virtual bool CallCustomFunction(const std::string& upperName,
                                    const std::vector<TQUELDACustomFunctionArgument>& arguments,
                                    const std::vector<std::uint8_t>& values, std::uint8_t resultType,
                                    std::uint8_t resultSubType, std::vector<std::uint8_t>& result) = 0;
    // The engine's log: a custom function failed; its result was made NULL.
    virtual void LogCustomFunctionError(const std::string& functionName, const std::string& message) = 0;
};

// The process's host (nullptr when none). Set while the engine is inactive.
void SetCustomFunctionHost(TQUELDACustomFunctionHost* host);
TQUELDACustomFunctionHost* GetCustomFunctionHost();

// Evaluates the first ParamCount arguments, calls the host and stores the
// result in the node. No host, an unknown function, no result or any
// exception gives NULL; an exception is reported to the host's log and not
// passed on.
void CallCustomFunction(TQUELDAExprToken& node, const void* recordBuffer, std::uint32_t localeID,
                        TQUELDAFieldValueSupplier* supplier);

// The longest name of an argument given to the hook.
inline constexpr std::size_t QUELDAMaxArgumentNameLength = 60;
