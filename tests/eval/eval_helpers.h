/*
 * Gives evaluation tests a board that owns all the memory its position points to, and converts
 * positions to and from FEN text. Setting a board resets the position, parses the FEN and attaches
 * the tables, after which it can be evaluated or played on. Flipping works on text alone, so a
 * test can build one board from a FEN and another from its flip and compare their values.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "board/position.h"
#include "control/startup.h"
#include "eval/material.h"
#include "eval/pawns.h"

namespace vexmir {

// A position with its own ply stack and per-thread evaluation tables.
struct EvalBoard {
    std::vector<PlyState> stack = std::vector<PlyState>(600);
    std::vector<PawnHashEntry> pawns = std::vector<PawnHashEntry>(PAWN_TABLE_SIZE);
    std::vector<MaterialEntry> material = std::vector<MaterialEntry>(MATERIAL_TABLE_SIZE);
    Position pos;

    explicit EvalBoard(const std::string& fen, bool chess960 = false) { set(fen, chess960); }

    // May be called again on the same board: the position starts afresh, but entries already in
    // the pawn and material tables stay.
    void set(const std::string& fen, bool chess960 = false) {
        tables_init();
        pos = Position{};
        // Eight entries stay free below the root, which leaves 592 of the 600 for the root and the
        // moves played from it.
        pos.st = stack.data() + 8;
        pos_set(pos, fen.c_str(), chess960);
        // The reset above dropped both table pointers, so they are attached on every call.
        pos.pawnTable = pawns.data();
        pos.materialTable = material.data();
    }
};

// The same position with colours exchanged: ranks mirrored, piece colours and the side to move
// swapped, castling rights and the en-passant square mirrored.
inline std::string flip_fen(const std::string& fen) {
    std::vector<std::string> fields;
    size_t start = 0;
    // With <= even an empty string yields one field, so fields[0] exists.
    while (start <= fen.size()) {
        size_t end = fen.find(' ', start);
        if (end == std::string::npos)
            end = fen.size();
        fields.push_back(fen.substr(start, end - start));
        start = end + 1;
    }
    auto swap_case = [](char c) {
        if (c >= 'a' && c <= 'z')
            return char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z')
            return char(c - 'A' + 'a');
        return c;
    };
    std::vector<std::string> ranks;
    start = 0;
    const std::string& board = fields[0];
    while (start <= board.size()) {
        size_t end = board.find('/', start);
        if (end == std::string::npos)
            end = board.size();
        ranks.push_back(board.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    // Only the rank order is reversed; files stay put, so this is a mirror image and not a
    // rotation.
    for (size_t i = ranks.size(); i-- > 0;) {
        for (char c : ranks[i])
            out += swap_case(c);
        if (i)
            out += '/';
    }
    out += fields.size() > 1 && fields[1] == "w" ? " b" : " w";
    std::string castling = fields.size() > 2 ? fields[2] : "-";
    // White's rights must come first again after the swap: "Kq" becomes "k" and "Q", written "Qk".
    // File letters such as "FCfc" work the same way.
    if (castling != "-") {
        std::string upper, lower;
        for (char c : castling)
            (c >= 'a' && c <= 'z' ? upper : lower) += swap_case(c);
        castling = upper + lower;
    }
    out += " " + castling;
    std::string ep = fields.size() > 3 ? fields[3] : "-";
    // The file is kept: e3 becomes e6, while "-" is too short to match.
    if (ep.size() == 2)
        ep[1] = ep[1] == '3' ? '6' : '3';
    out += " " + ep;
    for (size_t i = 4; i < fields.size(); ++i)
        out += " " + fields[i];
    return out;
}

inline std::string fen_of(const Position& pos) {
    char buf[FEN_BUFFER_SIZE];
    pos_fen(pos, buf);
    return buf;
}

} // namespace vexmir
