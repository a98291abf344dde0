// Engine base library: the fixed texts of query plans (optimisation level,
// join type, set operation) and the SQL text of an engine data type.
#pragma once

#include <cstdint>
#include <string>

enum TQUELDAOptimizeLevel { olNone, olPartial, olFull };
enum TQUELDAJoinType { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };
enum TQUELDAMergeType { mtNone, mtUnion, mtUnionAll, mtIntersect, mtIntersectAll, mtExcept, mtExceptAll };

// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED".
std::string OptimizationLevelToStr(TQUELDAOptimizeLevel Level);
// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"; the outer joins to the
// right and full give an empty text.
std::string JoinTypeToStr(TQUELDAJoinType JoinType);
// "UNION" .. "EXCEPT ALL"; mtNone gives an empty text.
std::string SetOperationToStr(TQUELDAMergeType MergeType);

// SQL type text of an engine data type and sub-type ("VARCHAR(40)",
// "DECIMAL(0,2)", "AUTOINC" ...). String sizes include the terminating zero
// (so VARCHAR shows Size - 1); byte sizes do not. Unknown types: "".
std::string DataTypeToSQLStr(std::uint8_t DataType, std::uint8_t SubType, std::uint16_t Size,
                             int Decimals);
