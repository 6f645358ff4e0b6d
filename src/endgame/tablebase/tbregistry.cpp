/*
 * Keeps the registry of table files and turns each file into decoding tables when it is first
 * needed. TB_init forms the names of material splits up to seven pieces; init_tb records those
 * whose WDL file exists and enters them in tbHash under the key of either colouring. tb_get_entry
 * later looks up a material key and, for a kind not yet loaded, takes tbMutex, maps the file and
 * has walk_layout check and divide it. tb_tables gives a common view of pawn and pawnless records.
 * Building, releasing and freeing take no lock, so no probe may run meanwhile.
 */
#include "endgame/tablebase/tbregistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/zobrist.h"
#include "endgame/tablebase/tbdecode.h"
#include "endgame/tablebase/tbprobe.h"

namespace vexmir {

// Open addressing with linear steps. A zero key ends a lookup; a key whose entry is null belongs
// to a material whose file failed to load.
TBHashEntry tbHash[TB_HASH_SIZE];
PieceEntry* pieceEntry = nullptr;
PawnEntry* pawnEntry = nullptr;
int tbNumPiece = 0, tbNumPawn = 0;
int numWdl = 0, numDtm = 0, numDtz = 0;
int TB_MaxCardinality = 0;
int TB_MaxCardinalityDTM = 0;

namespace {

// TB_init forms 1511 different names, 650 without a pawn and 861 with at least one, so the arrays
// have room for each of them.
constexpr int PIECE_ENTRIES = 650;
constexpr int PAWN_ENTRIES = 861;

// Directory names; empty when no tablebases are configured.
std::vector<std::string> paths;
bool pathsConfigured = false;
std::mutex tbMutex;

constexpr std::uint8_t tbMagic[3][4] = {
    {0x71, 0xE8, 0x23, 0x5D}, {0x4B, 0x50, 0xAC, 0x88}, {0xD7, 0x66, 0x0C, 0xA5}};

// Opens name + suffix in the first directory that has it as a regular file; returns the descriptor
// or -1. Without O_NONBLOCK a FIFO of that name would block until a writer came, and a directory
// would open and then fail to map.
int open_tb(const char* name, const char* suffix) {
    for (const std::string& dir : paths) {
        std::string file = dir + "/" + name + suffix;
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        ::close(fd);
    }
    return -1;
}

// Size of an open file, closing it; -1 when it cannot be read.
long long size_and_close(int fd) {
    struct stat st;
    long long size = fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
    ::close(fd);
    return size;
}

// suffix + 1 skips the dot, which the format already prints. The message goes to stderr and, as an
// info string, to the program reading stdout.
void report_incomplete(const char* name, const char* suffix) {
    std::fprintf(stderr, "Incomplete tablebase file %s.%s\n", name, suffix + 1);
    std::printf("info string Incomplete tablebase file %s.%s\n", name, suffix + 1);
}

// Present and of a plausible size (16 more than a multiple of 64).
bool probe_file(const char* name, const char* suffix) {
    int fd = open_tb(name, suffix);
    if (fd < 0)
        return false;
    long long size = size_and_close(fd);
    if (size < 0 || size % 64 != 16) {
        report_incomplete(name, suffix);
        return false;
    }
    return true;
}

void hash_insert(Key key, TBEntryHead* entry) {
    // The top bits of the key choose the first slot. Wrapping by mask needs TB_HASH_SIZE to be a
    // power of two, and tb_get_entry must step in the same way.
    int i = int(key >> 52);
    while (tbHash[i].entry)
        i = (i + 1) & (TB_HASH_SIZE - 1);
    tbHash[i].key = key;
    tbHash[i].entry = entry;
}

std::uint8_t* read_ptr(const TBEntryHead& e, TBKind kind) {
    return const_cast<std::uint8_t*>(e.mapBase[kind]);
}

void unmap(TBEntryHead& e, TBKind kind) {
    if (e.mapBase[kind])
        munmap(read_ptr(e, kind), e.mapBytes[kind]);
    e.mapBase[kind] = nullptr;
    e.mapBytes[kind] = 0;
}

void free_decoders(TBEntryHead& e, TBKind kind) {
    TBTables t = tb_tables(e, kind);
    // DTZ tables have one coder per sub-table, the other kinds have room for two sides. The
    // pointers are nulled because probe_table takes a null decoder as a failed lookup.
    int n = kind == TB_DTZ ? t.subTables : 2 * t.subTables;
    for (int i = 0; i < n; ++i) {
        free_pairs(t.coder[i].decoder);
        t.coder[i].decoder = nullptr;
    }
}

// The layout walk. Every size, count and offset is checked against the mapping: a file that does not
// fit is corrupted, never read past its end.
bool walk_layout(TBEntryHead& e, TBKind kind, const std::uint8_t* file, std::uint64_t bytes) {
    TBTables t = tb_tables(e, kind);
    const int num = t.subTables;
    if (bytes < 5)
        return false;
    // DTZ files store one side whatever their header bit 0 says.
    const bool split = kind != TB_DTZ && (file[4] & 1);
    if (kind == TB_DTM)
        e.dtmNoMaps = (file[4] & 4) != 0;
    const TBEncoding enc = !e.withPawns ? ENC_PIECE : kind == TB_DTM ? ENC_RANK : ENC_FILE;
    // One byte per piece and one more, plus another when both sides have pawns: KPvKP has 4 + 1 +
    // 1 = 6.
    const int pieceBytes = e.pieceTotal + 1 + (e.withPawns && e.pawnCounts[1] ? 1 : 0);

    std::uint64_t p = 5;
    std::uint64_t T[6][2] = {};
    for (int i = 0; i < num; ++i) {
        if (p + std::uint64_t(pieceBytes) > bytes)
            return false;
        // Both sides are read from the same bytes, with 0 or 4 telling them apart, so p moves on
        // once per sub-table and not once per side.
        T[i][0] = init_enc_info(t.coder[i], e, file + p, 0, i, enc);
        if (!T[i][0])
            return false;
        if (split) {
            T[i][1] = init_enc_info(t.coder[num + i], e, file + p, 4, i, enc);
            if (!T[i][1])
                return false;
        }
        p += std::uint64_t(pieceBytes);
    }
    p += p & 1;

    PairSizes sizes[6][2] = {};
    // The file stores its sections by sub-table and then by side, and p runs through them in that
    // order, so the nesting cannot be swapped. The later loops follow the same order.
    for (int i = 0; i < num; ++i)
        for (int side = 0; side < (split ? 2 : 1); ++side) {
            // Position counts far above any real table would overflow the size arithmetic.
            if (T[i][side] > (std::uint64_t(1) << 50))
                return false;
            std::uint8_t flags = 0;
            PairDecoder* d =
                setup_pairs(file, bytes, &p, T[i][side], &sizes[i][side], &flags, kind == TB_WDL);
            if (!d)
                return false;
            // Stored at once, so that free_decoders finds it if a later check fails. Side 1
            // follows the num coders of side 0, which is how probe_table indexes them.
            t.coder[side * num + i].decoder = d;
            if (kind == TB_DTZ)
                t.flagBytes[i] = flags;
        }

    if (kind == TB_DTM && !e.dtmNoMaps) {
        t.valueMap = file + p;
        for (int i = 0; i < num; ++i)
            for (int side = 0; side < (split ? 2 : 1); ++side)
                for (int m = 0; m < 2; ++m) {
                    if (p + 2 > bytes)
                        return false;
                    std::uint64_t n = std::uint64_t(file[p] | file[p + 1] << 8);
                    TBValueMap& vm = t.mapStart[(i * 2 + side) * 2 + m];
                    // start counts two-byte units from valueMap. A first map with three values
                    // gets start 1 and fills 8 bytes, so the next one gets (8 + 2) / 2 = 5.
                    vm.start = std::uint32_t((p + 2 - (t.valueMap - file)) / 2);
                    vm.length = std::uint32_t(n);
                    p += 2 + 2 * n;
                    if (p > bytes)
                        return false;
                }
    }

    if (kind == TB_DTZ) {
        t.valueMap = file + p;
        for (int i = 0; i < num; ++i) {
            const std::uint8_t flags = t.flagBytes[i];
            if (!(flags & 2))
                continue;
            if (flags & 16)
                p += p & 1;
            for (int m = 0; m < 4; ++m) {
                TBValueMap& vm = t.mapStart[i * 4 + m];
                if (flags & 16) {
                    if (p + 2 > bytes)
                        return false;
                    std::uint64_t n = std::uint64_t(file[p] | file[p + 1] << 8);
                    vm.start = std::uint32_t((p + 2 - (t.valueMap - file)) / 2);
                    vm.length = std::uint32_t(n);
                    p += 2 + 2 * n;
                } else {
                    if (p + 1 > bytes)
                        return false;
                    std::uint64_t n = file[p];
                    // Here start counts single bytes: a first map with five values gets start 1
                    // and fills 6 bytes, so the next one gets 7.
                    vm.start = std::uint32_t(p + 1 - (t.valueMap - file));
                    vm.length = std::uint32_t(n);
                    p += 1 + n;
                }
                if (p > bytes)
                    return false;
            }
        }
        p += p & 1;
    }
    // The value-map pointer lives in the entry record, not in the view.
    if (e.withPawns) {
        auto& pe = reinterpret_cast<PawnEntry&>(e);
        (kind == TB_DTM ? pe.dtmValueMap : pe.dtzValueMap) = kind == TB_WDL ? nullptr : t.valueMap;
    } else {
        auto& pe = reinterpret_cast<PieceEntry&>(e);
        (kind == TB_DTM ? pe.dtmValueMap : pe.dtzValueMap) = kind == TB_WDL ? nullptr : t.valueMap;
    }

    // The rest of the file comes in three runs: the block indexes of the sub-tables, then their
    // block sizes, then the blocks themselves. p passes through each run in turn, so these three
    // loops must keep their order.
    for (int i = 0; i < num; ++i)
        for (int side = 0; side < (split ? 2 : 1); ++side) {
            PairDecoder* d = t.coder[side * num + i].decoder;
            d->blockIndex = file + p;
            p += sizes[i][side].index;
            if (p > bytes)
                return false;
        }
    for (int i = 0; i < num; ++i)
        for (int side = 0; side < (split ? 2 : 1); ++side) {
            PairDecoder* d = t.coder[side * num + i].decoder;
            d->blockSizes = file + p;
            p += sizes[i][side].sizes;
            if (p > bytes)
                return false;
        }
    for (int i = 0; i < num; ++i)
        for (int side = 0; side < (split ? 2 : 1); ++side) {
            PairDecoder* d = t.coder[side * num + i].decoder;
            // Block data starts on a 64-byte boundary: offset 130 becomes 192, while 192 stays.
            p = (p + 63) & ~std::uint64_t(63);
            d->blockData = file + p;
            p += sizes[i][side].data;
            if (p > bytes)
                return false;
        }

    // Adds up the keys of the pieces as the first coder orders them. A sum other than e.key means
    // that the file has the colours the other way round, which probe_table then allows for.
    if (kind == TB_DTM && e.withPawns) {
        Key sum = 0;
        for (int i = 0; i < e.pieceTotal; ++i)
            sum += matKey[t.coder[0].pieceOrder[i]];
        e.dtmFlipped = sum != e.key;
    }
    return true;
}

// Maps the kind's file and builds its decoding tables. Runs under tbMutex.
bool init_table(TBEntryHead& e, TBKind kind) {
    int fd = open_tb(e.name, tbSuffix[kind]);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const std::uint64_t bytes = std::uint64_t(st.st_size);
    // mmap refuses a length of zero, which would end the program below, and the magic comparison
    // needs four bytes.
    if (bytes < 4) {
        ::close(fd);
        std::fprintf(stderr, "Corrupted table.\n");
        return false;
    }
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "Could not map %s%s into memory.\n", e.name, tbSuffix[kind]);
        std::exit(1);
    }
    // Probes jump about the file, so read-ahead would be wasted. The descriptor can be closed next
    // because a mapping outlives it.
    madvise(map, bytes, MADV_RANDOM);
    ::close(fd);

    const auto* file = static_cast<const std::uint8_t*>(map);
    // Recorded before the checks, so that unmap can undo a failed load.
    e.mapBase[kind] = file;
    e.mapBytes[kind] = bytes;
    if (std::memcmp(file, tbMagic[kind], 4) != 0 || !walk_layout(e, kind, file, bytes)) {
        std::fprintf(stderr, "Corrupted table.\n");
        free_decoders(e, kind);
        unmap(e, kind);
        return false;
    }
    return true;
}

} // namespace

// Gives the loader and probe_table one shape for both record types. coder, mapStart and flagBytes
// point into the entry, so writes through them last, while valueMap is a copy of the entry's
// pointer. The casts rely on head being the first member of both records.
TBTables tb_tables(TBEntryHead& e, TBKind kind) {
    TBTables t;
    if (e.withPawns) {
        auto& pe = reinterpret_cast<PawnEntry&>(e);
        switch (kind) {
        case TB_WDL:
            t = {pe.wdlCoder, 4, nullptr, nullptr, nullptr};
            break;
        case TB_DTM:
            t = {pe.dtmCoder, 6, pe.dtmValueMap, &pe.dtmMapStart[0][0][0], nullptr};
            break;
        case TB_DTZ:
            t = {pe.dtzCoder, 4, pe.dtzValueMap, &pe.dtzMapStart[0][0], pe.dtzFlagBytes};
            break;
        }
    } else {
        auto& pe = reinterpret_cast<PieceEntry&>(e);
        switch (kind) {
        case TB_WDL:
            t = {pe.wdlCoder, 1, nullptr, nullptr, nullptr};
            break;
        case TB_DTM:
            t = {pe.dtmCoder, 1, pe.dtmValueMap, &pe.dtmMapStart[0][0][0], nullptr};
            break;
        case TB_DTZ:
            t = {pe.dtzCoder, 1, pe.dtzValueMap, &pe.dtzMapStart[0][0], pe.dtzFlagBytes};
            break;
        }
    }
    return t;
}

// Registers a material if its WDL file is present; without one, the DTM and DTZ files are not even
// looked for.
void init_tb(const char* name) {
    int fd = open_tb(name, tbSuffix[TB_WDL]);
    if (fd < 0)
        return;
    long long size = size_and_close(fd);
    if (size < 0 || size % 64 != 16) {
        report_incomplete(name, tbSuffix[TB_WDL]);
        return;
    }

    // Counts by piece code: 1 to 6 for white P, N, B, R, Q, K and 9 to 14 for black. KQvK sets
    // counts[5], counts[6] and counts[14] to 1.
    std::uint8_t counts[16] = {};
    int color = 0;
    for (const char* s = name; *s; ++s) {
        if (*s == 'v') {
            color = 8;
            continue;
        }
        const char* at = std::strchr("PNBRQK", *s);
        if (at && *s)
            counts[color + 1 + (at - "PNBRQK")]++;
    }
    // A material key is the sum of its pieces' keys, so their order does not matter. key2
    // exchanges the colours through pc ^ 8; for KRvKR both sums agree and the entry is marked as
    // the same for both sides.
    Key key = 0, key2 = 0;
    int total = 0;
    for (int pc = 0; pc < 16; ++pc) {
        key += matKey[pc] * counts[pc];
        key2 += matKey[pc ^ 8] * counts[pc];
        total += counts[pc];
    }

    const bool withPawns = counts[1] + counts[9] > 0;
    TBEntryHead* e;
    if (withPawns) {
        if (tbNumPawn >= PAWN_ENTRIES)
            return;
        e = &pawnEntry[tbNumPawn++].head;
    } else {
        if (tbNumPiece >= PIECE_ENTRIES)
            return;
        e = &pieceEntry[tbNumPiece++].head;
    }
    e->withPawns = withPawns;
    e->key = key;
    e->sameBothSides = key == key2;
    e->pieceTotal = std::uint8_t(total);
    std::memcpy(e->pieceCounts, counts, sizeof counts);
    std::snprintf(e->name, sizeof e->name, "%s", name);
    numWdl++;

    e->dtmPresent = probe_file(name, tbSuffix[TB_DTM]);
    numDtm += e->dtmPresent;
    e->dtzPresent = probe_file(name, tbSuffix[TB_DTZ]);
    numDtz += e->dtzPresent;

    if (total > TB_MaxCardinality)
        TB_MaxCardinality = total;
    if (e->dtmPresent && total > TB_MaxCardinalityDTM)
        TB_MaxCardinalityDTM = total;

    for (auto& l : e->loaded)
        l.store(0, std::memory_order_relaxed);
    if (withPawns) {
        // The leading side is the one with fewer pawns, but not the one with none. KPPvKP has w =
        // 2 and b = 1, so they swap to 1 and 2; KQvKP gives 1 and 0. A tie stays with the first
        // side.
        int w = counts[1], b = counts[9];
        bool swap = b > 0 && (w == 0 || w > b);
        e->pawnCounts[0] = std::uint8_t(swap ? b : w);
        e->pawnCounts[1] = std::uint8_t(swap ? w : b);
    } else {
        // Each king is a single piece, so 2 means that nothing else stands alone: KQQvK gives 2
        // and KQvK gives 3.
        int singles = 0;
        for (int pc = 0; pc < 16; ++pc)
            singles += counts[pc] == 1;
        e->kingPairCoding = singles == 2;
    }

    // Both keys lead to one entry, so a position with the colours reversed finds it too. Symmetric
    // material has equal keys and is entered once.
    hash_insert(key, e);
    if (key2 != key)
        hash_insert(key2, e);
}

void free_tb_entry(TBEntryHead& e) {
    for (int k = 0; k < 3; ++k) {
        if (!e.loaded[k].load(std::memory_order_relaxed))
            continue;
        unmap(e, TBKind(k));
        free_decoders(e, TBKind(k));
        e.loaded[k].store(0, std::memory_order_relaxed);
    }
}

TBEntryHead* tb_get_entry(Key materialKey, TBKind kind) {
    int i = int(materialKey >> 52);
    // A dropped entry keeps its key, so the search still steps over it to materials further along
    // the chain.
    while (tbHash[i].key && tbHash[i].key != materialKey)
        i = (i + 1) & (TB_HASH_SIZE - 1);
    // Another thread may drop the slot's entry under tbMutex while this one reads it.
    TBEntryHead* e = std::atomic_ref<TBEntryHead*>(tbHash[i].entry).load(std::memory_order_relaxed);
    if (!tbHash[i].key || !e)
        return nullptr;
    if ((kind == TB_DTM && !e->dtmPresent) || (kind == TB_DTZ && !e->dtzPresent))
        return nullptr;
    // Pairs with the release store below: a thread that reads 1 here also sees the finished
    // decoders and needs no lock.
    if (e->loaded[kind].load(std::memory_order_acquire))
        return e;

    std::lock_guard<std::mutex> lock(tbMutex);
    // Another thread may have loaded this kind while this one waited for the lock.
    if (e->loaded[kind].load(std::memory_order_relaxed))
        return e;
    if (!init_table(*e, kind)) {
        // Keep the key so that later lookups of this material fail at once.
        std::atomic_ref<TBEntryHead*>(tbHash[i].entry).store(nullptr, std::memory_order_relaxed);
        return nullptr;
    }
    e->loaded[kind].store(1, std::memory_order_release);
    return e;
}

void TB_release_mappings() {
    for (int i = 0; i < tbNumPiece; ++i)
        free_tb_entry(pieceEntry[i].head);
    for (int i = 0; i < tbNumPawn; ++i)
        free_tb_entry(pawnEntry[i].head);
}

void TB_init(const char* path) {
    tb_index_init();

    // Must come before the counters are reset, because the release walks the first tbNumPiece and
    // tbNumPawn records.
    if (pathsConfigured) {
        TB_release_mappings();
        paths.clear();
        pathsConfigured = false;
    }
    numWdl = numDtm = numDtz = 0;
    tbNumPiece = tbNumPawn = 0;
    TB_MaxCardinality = TB_MaxCardinalityDTM = 0;
    for (auto& slot : tbHash)
        slot = {};

    if (!path || !*path || std::strcmp(path, "<empty>") == 0)
        return;

    for (const char* s = path; *s;) {
        const char* end = std::strchr(s, ':');
        std::size_t len = end ? std::size_t(end - s) : std::strlen(s);
        // Empty parts are skipped, so "a::b" gives the directories a and b.
        if (len)
            paths.emplace_back(s, len);
        s += len + (end ? 1 : 0);
    }
    pathsConfigured = true;

    if (!pieceEntry) {
        pieceEntry = new (std::nothrow) PieceEntry[PIECE_ENTRIES];
        pawnEntry = new (std::nothrow) PawnEntry[PAWN_ENTRIES];
        if (!pieceEntry || !pawnEntry) {
            std::fprintf(stderr, "Out of memory.\n");
            std::exit(1);
        }
    }
    // Entries are reused from the previous registry; start each from a clean record.
    for (int i = 0; i < PIECE_ENTRIES; ++i)
        new (&pieceEntry[i]) PieceEntry{};
    for (int i = 0; i < PAWN_ENTRIES; ++i)
        new (&pawnEntry[i]) PawnEntry{};

    // Starting an inner index at the outer one forms each group of pieces once, in this letter
    // order: KQRvK, never KRQvK.
    static constexpr char Pc[] = "QRBNP";
    char name[16];
    for (int i = 0; i < 5; ++i) {
        std::snprintf(name, sizeof name, "K%cvK", Pc[i]);
        init_tb(name);
    }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j) {
            std::snprintf(name, sizeof name, "K%cvK%c", Pc[i], Pc[j]);
            init_tb(name);
        }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j) {
            std::snprintf(name, sizeof name, "K%c%cvK", Pc[i], Pc[j]);
            init_tb(name);
        }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                std::snprintf(name, sizeof name, "K%c%cvK%c", Pc[i], Pc[j], Pc[k]);
                init_tb(name);
            }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k) {
                std::snprintf(name, sizeof name, "K%c%c%cvK", Pc[i], Pc[j], Pc[k]);
                init_tb(name);
            }
    // With two pieces a side, the second pair never comes before the first, so 15 pairs give 15 *
    // 16 / 2 = 120 names. KQRvKQQ is left out, being KQQvKQR with the colours reversed.
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = i; k < 5; ++k)
                for (int l = (i == k) ? j : k; l < 5; ++l) {
                    std::snprintf(name, sizeof name, "K%c%cvK%c%c", Pc[i], Pc[j], Pc[k], Pc[l]);
                    init_tb(name);
                }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k)
                for (int l = 0; l < 5; ++l) {
                    std::snprintf(name, sizeof name, "K%c%c%cvK%c", Pc[i], Pc[j], Pc[k], Pc[l]);
                    init_tb(name);
                }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k)
                for (int l = k; l < 5; ++l) {
                    std::snprintf(name, sizeof name, "K%c%c%c%cvK", Pc[i], Pc[j], Pc[k], Pc[l]);
                    init_tb(name);
                }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k)
                for (int l = k; l < 5; ++l)
                    for (int m = l; m < 5; ++m) {
                        std::snprintf(name, sizeof name, "K%c%c%c%c%cvK", Pc[i], Pc[j], Pc[k], Pc[l], Pc[m]);
                        init_tb(name);
                    }
    // The sides differ in size, so no name here can be another with its colours reversed, and the
    // lone piece runs through all five letters.
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k)
                for (int l = k; l < 5; ++l)
                    for (int m = 0; m < 5; ++m) {
                        std::snprintf(name, sizeof name, "K%c%c%c%cvK%c", Pc[i], Pc[j], Pc[k], Pc[l], Pc[m]);
                        init_tb(name);
                    }
    for (int i = 0; i < 5; ++i)
        for (int j = i; j < 5; ++j)
            for (int k = j; k < 5; ++k)
                for (int l = 0; l < 5; ++l)
                    for (int m = l; m < 5; ++m) {
                        std::snprintf(name, sizeof name, "K%c%c%cvK%c%c", Pc[i], Pc[j], Pc[k], Pc[l], Pc[m]);
                        init_tb(name);
                    }

    std::printf("info string Found %d WDL, %d DTM and %d DTZ tablebase files.\n", numWdl, numDtm, numDtz);
    std::fflush(stdout);
}

void TB_free() {
    // The empty path releases the mappings and clears tbHash while the entries still exist;
    // deleting first would make the release read freed records. The null pointers let a later
    // TB_init allocate again.
    TB_init("");
    delete[] pieceEntry;
    delete[] pawnEntry;
    pieceEntry = nullptr;
    pawnEntry = nullptr;
}

} // namespace vexmir
