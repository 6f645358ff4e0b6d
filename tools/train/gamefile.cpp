/*
 * Turns games into checksummed records, appends them to files, reads them back and replays them on
 * a board. game_append encodes a whole record before it writes; game_scan_file_cb buffers the file
 * and passes each record that game_decode accepts to a callback, ending at the first one refused.
 * The sound length it reports is what game_open_append takes to resume a file. game_replay_cb
 * checks the FEN and each move itself, since a matching checksum says nothing about the chess.
 */
#include "train/gamefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"

namespace vexmir {
namespace {

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Bytes are split off by shifts, low byte first, so the file layout does not depend on the host:
// 0x1234 is stored as 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, std::uint16_t(v));
    put16(out, std::uint16_t(v >> 16));
}
std::uint16_t get16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(get16(p)) | std::uint32_t(get16(p + 2)) << 16;
}

constexpr std::size_t HEADER_BYTES = 8;  // magic, payload length
constexpr std::size_t FIXED_PAYLOAD = 5; // result, flags, ply count, FEN length
// The largest payload game_encode can produce, 5 + 255 + 4 * 65535 = 262400 bytes. It also bounds
// what the reader buffers on the word of a damaged length field.
constexpr std::size_t MAX_PAYLOAD = FIXED_PAYLOAD + 255 + 4 * std::size_t(GAME_MAX_PLIES);

} // namespace

bool game_encode(const GameRecord& game, std::vector<std::uint8_t>& out) {
    out.clear();
    // The limits are the widths of the fields: a FEN of 256 characters would be stored with length
    // 0.
    if (game.fen.size() > 255 || game.plies.size() > std::size_t(GAME_MAX_PLIES) || game.result > 2)
        return false;
    const std::size_t payload = FIXED_PAYLOAD + game.fen.size() + 4 * game.plies.size();
    out.reserve(HEADER_BYTES + payload + 4);
    put32(out, GAME_MAGIC);
    put32(out, std::uint32_t(payload));
    out.push_back(game.result);
    out.push_back(game.chess960 ? 1 : 0);
    put16(out, std::uint16_t(game.plies.size()));
    out.push_back(std::uint8_t(game.fen.size()));
    out.insert(out.end(), game.fen.begin(), game.fen.end());
    for (const GamePly& p : game.plies) {
        put16(out, p.move);
        put16(out, std::uint16_t(p.score));
    }
    put32(out, fnv1a(out.data() + HEADER_BYTES, payload));
    return true;
}

bool game_append(int fd, const GameRecord& game) {
    std::vector<std::uint8_t> buf;
    if (!game_encode(game, buf))
        return false;
    // One write on an O_APPEND descriptor: the record lands whole or, if the process dies inside the
    // call, as a tail the reader recognises as torn.
    ssize_t n;
    // A call interrupted with -1 has written nothing, so repeating it cannot duplicate bytes. A
    // short write is not continued but reported as failure.
    do
        n = write(fd, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    return n == ssize_t(buf.size());
}

int game_open_append(const char* path, std::size_t keepBytes) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && ftruncate(fd, off_t(keepBytes)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool game_decode(const std::uint8_t* data, std::size_t size, std::size_t& offset, GameRecord& game) {
    // offset is compared first because size - offset would wrap if it were larger.
    if (offset > size || size - offset < HEADER_BYTES + FIXED_PAYLOAD + 4)
        return false;
    const std::uint8_t* p = data + offset;
    if (get32(p) != GAME_MAGIC)
        return false;
    const std::size_t payload = get32(p + 4);
    if (payload < FIXED_PAYLOAD || payload > MAX_PAYLOAD || size - offset < HEADER_BYTES + payload + 4)
        return false;
    const std::uint8_t* body = p + HEADER_BYTES;
    if (fnv1a(body, payload) != get32(body + payload))
        return false;
    const std::size_t plies = get16(body + 2);
    const std::size_t fenLen = body[4];
    // The inner lengths must fill the payload exactly, or the loop below could read past it. A
    // 56-character FEN and 80 plies need 5 + 56 + 320 = 381.
    if (body[0] > 2 || FIXED_PAYLOAD + fenLen + 4 * plies != payload)
        return false;
    // Nothing is stored in game before this point, so a refused record leaves it as it was.
    game.result = body[0];
    game.chess960 = body[1] & 1;
    game.fen.assign(reinterpret_cast<const char*>(body + FIXED_PAYLOAD), fenLen);
    game.plies.resize(plies);
    const std::uint8_t* m = body + FIXED_PAYLOAD + fenLen;
    for (std::size_t i = 0; i < plies; ++i, m += 4) {
        game.plies[i].move = get16(m);
        game.plies[i].score = std::int16_t(get16(m + 2));
    }
    offset += HEADER_BYTES + payload + 4;
    return true;
}

long game_scan_file_cb(const char* path, GameCallback cb, void* ctx, std::size_t* validBytes) {
    // Stays 0 if a read fails midway, even though the callback may already have received games.
    if (validBytes)
        *validBytes = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The unread bytes are buf[start ..]; a record is decoded once it is whole in the buffer (or
    // the file has ended), so what it reads is exactly what reading the whole file would give it.
    std::vector<std::uint8_t> buf;
    std::size_t start = 0, valid = 0;
    bool eof = false;
    // Makes need unread bytes available from start on, or all that remain at the end of the file;
    // false means a read error. Consumed bytes are dropped only when more must be read, so little
    // is moved, and each read asks for at least 1 MiB.
    auto fill = [&](std::size_t need) {
        if (start > 0 && buf.size() - start < need) {
            buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(start));
            start = 0;
        }
        while (!eof && buf.size() - start < need) {
            const std::size_t have = buf.size();
            buf.resize(have + std::max<std::size_t>(need - (have - start), 1 << 20));
            const ssize_t n = read(fd, buf.data() + have, buf.size() - have);
            buf.resize(have + std::size_t(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            eof = n == 0;
        }
        return true;
    };
    long count = 0;
    GameRecord g;
    for (;;) {
        std::size_t need = HEADER_BYTES + FIXED_PAYLOAD + 4;
        if (!fill(need)) {
            close(fd);
            return -1;
        }
        if (buf.size() - start >= HEADER_BYTES) {
            const std::size_t payload = get32(buf.data() + start + 4);
            // An impossible length does not raise need: game_decode refuses the record without
            // more of the file being read.
            if (payload <= MAX_PAYLOAD)
                need = std::max(need, HEADER_BYTES + payload + 4);
        }
        if (!fill(need)) {
            close(fd);
            return -1;
        }
        std::size_t offset = start;
        // A damaged record ends the scan even if sound ones follow, since the start of the next is
        // known only from this one's length.
        if (!game_decode(buf.data(), buf.size(), offset, g))
            break;
        // Counted separately because start is an index into the buffer and returns to 0 when fill
        // drops bytes.
        valid += offset - start;
        start = offset;
        count++;
        // The same record is reused for the next game, so a callback that wants to keep it must
        // copy it.
        cb(ctx, g);
    }
    close(fd);
    if (validBytes)
        *validBytes = valid;
    return count;
}

long game_read_file(const char* path, std::vector<GameRecord>& games, std::size_t* validBytes) {
    return game_scan_file(
        path, [&](const GameRecord& g) { games.push_back(g); }, validBytes);
}

int game_replay_cb(const GameRecord& game, ReplayCallback cb, void* ctx) {
    if (!fen_is_valid(game.fen.c_str(), nullptr))
        return -1;
    // Sized for the whole game at once: pos.st points into the array, and growing it would move
    // the states.
    std::vector<PlyState> stack(game.plies.size() + 2);
    Position pos;
    pos.st = stack.data();
    pos_set(pos, game.fen.c_str(), game.chess960);
    int visited = 0;
    ScoredMove moves[256];
    for (std::size_t i = 0; i < game.plies.size(); ++i) {
        const Move m = game.plies[i].move;
        // Only a move of the legal list is played: the record may come from a damaged file.
        ScoredMove* end = generate_legal(pos, moves);
        bool legal = false;
        for (ScoredMove* sm = moves; sm < end; ++sm)
            legal |= sm->move == m;
        if (!legal)
            break;
        const ReplayedPosition rp{&pos, m, game.plies[i].score, int(i), game.result};
        visited++;
        // The position counts as visited even when the callback stops here. The callback must
        // leave the board as it found it, since the move is played on it next.
        if (!cb(ctx, rp))
            break;
        do_move(pos, m, gives_check(pos, m));
        pos.plyCount++; // the front end counts plies, do_move does not; the FEN's move number needs it
    }
    return visited;
}

} // namespace vexmir
