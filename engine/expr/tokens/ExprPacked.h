// The packed byte form in which expression trees cross the wire between a
// remote client and the server (remote filters, computed result columns,
// constant statement parameters), and the renumbering of node kinds for
// peers of engine version 4.05 or older.
//
// A node is 19 items, each a 32-bit little-endian length and that many
// bytes: literal, kind, operator, optimise level, field name, field number,
// size, value, null flag, partial length, case flag, descending flag, data
// type, sub-type, decimals, left position, right position, argument count,
// arguments position. The root's record starts at 0; after a record follow
// the packed subtrees of its left child, its right child and its arguments
// (pre-order). Position 0 marks an absent child.
#pragma once

#include "engine/expr/tokens/ExprTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of one node's packed record: 111 plus literal, field name and value.
std::int32_t GetTotalPackSize(const TQUELDAExprToken& node);

// Writes the packed tree into buffer from position 0, growing it (zero
// filled, never shrinking) as needed; returns the bytes written, 0 for an
// empty tree (buffer untouched). Null argument entries are not packed.
std::int32_t PackExprTree(const TQUELDAExprToken* tree, std::vector<std::uint8_t>& buffer);

// Rebuilds a tree from the bytes at data[0, size); returns the position
// after its last record (0 for a null data pointer, tree untouched). Every
// item length and position is checked against the buffer and the record's
// field widths; the node count is bounded; kinds (current numbering, or
// the old one when oldKindNumbers is set), operators, optimise levels and
// data types must be known ones. A bad tree raises 15002 (an item runs
// past the buffer) or 11308 (anything else malformed), a tree deeper than
// QUELDAMaxPackedTreeDepth levels raises 9495 (nested too deeply), and
// builds nothing.
std::int32_t UnpackExprTree(const std::uint8_t* data, std::size_t size, ExprTreePtr& tree,
                            bool oldKindNumbers = false);

// Renumber every node's kind in place, children before parents: current to
// the numbering of peers of version 4.05 or older, and back. nullptr is
// ignored; kinds without an old number stay.
void DowngradeExprTokenTypes(TQUELDAExprToken* tree);
void UpgradeExprTokenTypes(TQUELDAExprToken* tree);

// Version value (engine version x 10,000) up to which peers use the old kinds.
inline constexpr std::int32_t QUELDAOldExprKindsVersion = 40500;

// Limits of the unpacker.
// A peer's tree may be one its parser made and its engine combined.
inline constexpr int QUELDAMaxPackedTreeDepth = QUELDAMaxExprDepth + QUELDAExprDepthMargin;
inline constexpr int QUELDAMaxPackedTreeNodes = 100000;
