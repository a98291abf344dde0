// Custom SQL function registry of the engine manager: the definitions that
// the application supplies when the engine initialises, looked up by the SQL
// parser and verifier, and the call of a custom function by the evaluator.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One custom function: name (at most 128 characters), result type and
// sub-type, parameter count and the (type, sub-type) pair of each parameter.
struct TQUELDAFunctionDefinition {
    std::string FunctionName;
    std::uint8_t ResultType = 0;
    std::uint8_t ResultSubType = 0;
    std::uint8_t ParamCount = 0;
    std::array<std::array<std::uint8_t, 2>, 64> ParamDefinitions{};
};

inline constexpr std::uint16_t QUELDAMaxFunctionDefinitions = 1024;

// Fills the list with the application's functions (at most 1,024 are kept).
using TQUELDAGetCustomFunctionsEvent =
    std::function<void(std::vector<std::unique_ptr<TQUELDAFunctionDefinition>>& functionDefinitions)>;

class TQUELDAFunctionRegistry {
public:
    TQUELDAFunctionRegistry() = default;
    TQUELDAFunctionRegistry(const TQUELDAFunctionRegistry&) = delete;
    TQUELDAFunctionRegistry& operator=(const TQUELDAFunctionRegistry&) = delete;

    // Asks the hook (when assigned) for the definitions.
    void LoadFunctionDefinitions(const TQUELDAGetCustomFunctionsEvent& onGetCustomFunctions);
    // Frees every definition; the count becomes 0.
    void FreeFunctionDefinitions();
    std::uint16_t FunctionCount() const { return static_cast<std::uint16_t>(FDefinitions.size()); }
    // Definition i for 1 <= i <= FunctionCount, else nullptr.
    const TQUELDAFunctionDefinition* GetFunctionDefinitionByPos(std::uint16_t functionIndex) const;
    // The first definition whose name equals the name ignoring case, else nullptr.
    const TQUELDAFunctionDefinition* GetFunctionDefinitionByName(const std::string& nameOfFunction) const;

private:
    std::vector<std::unique_ptr<TQUELDAFunctionDefinition>> FDefinitions;
};
