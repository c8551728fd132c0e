#include "builder/sphere_mesh.h"

#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <queue>
#include <type_traits>
#include <utility>

namespace starloom {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Below this squared colour distance a pixel shows as its image does: half a
// step of the coarser colour range.
constexpr double kNegligibleError = (0.5 / 255.0) * (0.5 / 255.0);
// A candidate this close to an edge (relative to its barycentric sum) would
// make a sliver; the pixel is left to the neighbours.
constexpr double kInsideMargin = 1e-9;
constexpr int kFitSweeps = 100;
// The refinement's colours start near their fit (the pixels the vertices sit
// on, or the fit before): fewer sweeps settle them (5 measured as good as 20).
constexpr int kWarmSweeps = 5;
constexpr int kStepSweeps = 4;
constexpr int kPairSweeps = 8;
constexpr int kColumnBits = 14;  // columns up to 16384
constexpr std::size_t kRowsPerBand = 64;
// The sides of a split's or a flip's pixels are found on the run's threads in
// parts of at least this many (the early triangles hold millions).
constexpr std::size_t kSidesPerPart = std::size_t{1} << 15;
// The flips of a round are shared out on the threads in parts of at least
// this many (each a few hundred pixels).
constexpr std::size_t kFlipsPerPart = 64;
// A triangle of more pixels is judged by an even sample of this many: its
// error is only needed to rank it, and it will be split long before it
// could hide a feature between the samples from the refinement.
constexpr std::size_t kEvaluationSamples = 256;
// A flip is weighed on an even sample of at most this many pixels of each
// triangle: measured to choose within 0.02 dB as well as 256.
constexpr std::size_t kFlipSamples = 32;
// Flip rounds stop after this many, or once fewer than one triangle in
// kFlipsWorthARound is changed by a round (the rounds after the fourth
// measured to win little).
constexpr int kFlipRounds = 4;
constexpr std::size_t kFlipsWorthARound = 1000;
// A flipped triangle's corner is at least this many pixels off its diagonal.
constexpr double kFlipClearance = 0.05;
// The refinement's first kCoarseSharesOnBlocks of kCoarseShares of the budget
// choose their points on the picture in blocks of kCoarseBlock x kCoarseBlock
// pixels, while triangles hold many of them, where the image has at least
// kCoarsePixelsPerFace blocks for each face at the switch to the pixels (8 at
// three quarters, 12 at half; at 10 at half, the vertices that a sharp edge
// pulls onto it were measured to fall short).
constexpr int kCoarseBlock = 4;
constexpr std::size_t kCoarseShares = 4;
constexpr std::size_t kCoarseSharesOnBlocks = 3;
constexpr std::size_t kCoarsePixelsPerFace = 8;

double Det(Direction a, Direction b, Direction c) { return Dot(a, Cross(b, c)); }

// The pixel centres' directions and their solid-angle weights, by row and column.
struct PixelGrid {
    int width = 0;
    int height = 0;
    PanoramaTables tables;

    explicit PixelGrid(const Picture& image)
        : width(image.width), height(image.height), tables(image.width, image.height) {}
    explicit PixelGrid(const BytePicture& image)
        : width(image.width), height(image.height), tables(image.width, image.height) {}
    Direction At(int column, int row) const { return tables.At(column, row); }
    // Pixels are keyed by row and column packed in one word, which spares a
    // division wherever a pixel is visited.
    static std::uint32_t Key(int column, int row) {
        return (static_cast<std::uint32_t>(row) << kColumnBits) |
               static_cast<std::uint32_t>(column);
    }
    static int Column(std::uint32_t key) {
        return static_cast<int>(key & ((1u << kColumnBits) - 1));
    }
    static int Row(std::uint32_t key) { return static_cast<int>(key >> kColumnBits); }
    Direction At(std::uint32_t key) const { return At(Column(key), Row(key)); }
    std::size_t Index(std::uint32_t key) const {
        return static_cast<std::size_t>(Row(key)) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(Column(key));
    }
};

// Two doubles in one register: each lane takes the same operations, in the
// same order, as one pixel alone (no contraction, so the same bits).
using Lanes = double __attribute__((vector_size(16)));
inline Lanes Splat(double v) { return Lanes{v, v}; }

// Two directions, a lane each.
struct DirectionLanes {
    Lanes x, y, z;
};
// as Dot, lane by lane
inline Lanes DotLanes(const DirectionLanes& d, Direction n) {
    return d.x * Splat(n.x) + d.y * Splat(n.y) + d.z * Splat(n.z);
}

// The grid's tables as pointers in locals, for loops that store bytes: a
// byte may alias anything, so read through the vectors the tables' places
// would be loaded again at every pixel.
struct DirectionTable {
    const double* cosPhi;
    const double* sinPhi;
    const double* sinTheta;
    const double* cosTheta;
    explicit DirectionTable(const PixelGrid& grid)
        : cosPhi(grid.tables.cosPhi.data()),
          sinPhi(grid.tables.sinPhi.data()),
          sinTheta(grid.tables.sinTheta.data()),
          cosTheta(grid.tables.cosTheta.data()) {}
    // as PanoramaTables::At
    Direction At(std::uint32_t key) const {
        const std::size_t column = static_cast<std::size_t>(PixelGrid::Column(key));
        const std::size_t row = static_cast<std::size_t>(PixelGrid::Row(key));
        const double s = sinTheta[row];
        return {-cosPhi[column] * s, cosTheta[row], sinPhi[column] * s};
    }
    // As At, for two pixels in the two lanes; the sines of their rows in sine.
    DirectionLanes AtBoth(std::uint32_t a, std::uint32_t b, Lanes& sine) const {
        const std::size_t ac = static_cast<std::size_t>(PixelGrid::Column(a));
        const std::size_t ar = static_cast<std::size_t>(PixelGrid::Row(a));
        const std::size_t bc = static_cast<std::size_t>(PixelGrid::Column(b));
        const std::size_t br = static_cast<std::size_t>(PixelGrid::Row(b));
        sine = Lanes{sinTheta[ar], sinTheta[br]};
        return {Lanes{-cosPhi[ac], -cosPhi[bc]} * sine, Lanes{cosTheta[ar], cosTheta[br]},
                Lanes{sinPhi[ac], sinPhi[bc]} * sine};
    }
};

// A pixel as the triangles hold it: its key and its colour in bytes, so that
// going through a triangle's pixels reads little memory and in order, not the
// image at every pixel's place. (Finer steps than the output's cannot change
// its fitted colours by as much as a step.)
struct Pixel {
    std::uint32_t key;
    std::uint8_t rgb[3];
    // Left unset: every list is sized, then each entry written (zeroing
    // them first cost a pass over every list made).
    Pixel() {}
    Pixel(std::uint32_t at, std::uint8_t r, std::uint8_t g, std::uint8_t b)
        : key(at), rgb{r, g, b} {}
};

struct ByteValues {
    double value[256];
    constexpr ByteValues() : value{} {
        for (int i = 0; i < 256; ++i) value[i] = i / 255.0;
    }
};
constexpr ByteValues kByte;

std::uint8_t ToByte(float value) {
    // at least a half, so truncating is the floor (a call without SSE4.1)
    return static_cast<std::uint8_t>(
        static_cast<int>(std::clamp(static_cast<double>(value), 0.0, 1.0) * 255.0 + 0.5));
}

// The image in the bytes the triangles hold: an 8-bit picture as it is, a
// picture of floats converted once.
using HeldBytes = BytePicture;

// The image's colour as the triangles hold it.
double Held(const HeldBytes& image, int column, int row, int c) {
    return kByte.value[image.At(column, row)[c]];
}

HeldBytes ToHeld(const Picture& image, unsigned threads) {
    HeldBytes out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(image.rgb.size());
    platform::ParallelFor(threads, out.rgb.size(), std::size_t{1} << 18,
                          [&](unsigned, std::size_t begin, std::size_t end) {
                              for (std::size_t i = begin; i < end; ++i)
                                  out.rgb[i] = ToByte(image.rgb[i]);
                          });
    return out;
}

// Triangle corners v and, across the edge opposite v[i], the neighbour n[i].
struct Tri {
    std::uint32_t v[3] = {};
    std::uint32_t n[3] = {kNone, kNone, kNone};
};

struct Colour3 {
    double c[3] = {};
};

// A triangulated sphere with the pixels whose centres each triangle covers.
struct Triangulation {
    std::vector<Direction> points;
    std::vector<Tri> tris;
    std::vector<std::vector<Pixel>> pixels;
};

// The lines of a list a split or a flip asks for before its loop (about
// the pixels of a triangle near the end of the refinement).
constexpr std::size_t kPrefetchLines = 32;

// Asks for every line of size bytes at at early, for a loop that would
// otherwise wait on memory anywhere in the heap. Inlined first: as a function
// of no effect GCC took out its calls.
[[gnu::always_inline]] inline void PrefetchBytes(const void* at, std::size_t size,
                                                 bool toWrite = false) {
    // a byte every line's width from the first, and the last: every line
    // the bytes lie on
    const char* bytes = static_cast<const char*>(at);
    if (size == 0) return;
    if (toWrite) {
        for (std::size_t offset = 0; offset < size; offset += 64)
            __builtin_prefetch(bytes + offset, 1);
        __builtin_prefetch(bytes + size - 1, 1);
    } else {
        for (std::size_t offset = 0; offset < size; offset += 64)
            __builtin_prefetch(bytes + offset);
        __builtin_prefetch(bytes + size - 1);
    }
}

// Asks for the first lines of a pixel list early: the lists lie anywhere in
// the heap, and a loop over many of them otherwise waits on each one's start.
[[gnu::always_inline]] inline void PrefetchPixels(const std::vector<Pixel>& pixels,
                                                  std::size_t lines) {
    PrefetchBytes(pixels.data(), std::min(lines * 64, pixels.size() * sizeof(Pixel)));
}

// Asks for the heap's headers around a list about to be freed: the one just
// before its memory and the next block's, just after it, which freeing reads
// and writes. Lists made on other threads lie anywhere in the heap, so that
// freeing them one after another waited on both, each time.
[[gnu::always_inline]] inline void PrefetchForFree(const std::vector<Pixel>& list) {
    if (list.capacity() == 0) return;
    const char* at = reinterpret_cast<const char*>(list.data());
    __builtin_prefetch(at - 16, 1);
    __builtin_prefetch(at + list.capacity() * sizeof(Pixel), 1);
}
constexpr std::size_t kFreeAhead = 8;  // lists

// An allocator whose lists leave an item made without a value unset (a
// plain record's memory untouched), for lists written on the threads: the
// first touch of their pages is then shared out too.
template <typename T>
struct LeftUnset : std::allocator<T> {
    LeftUnset() = default;
    template <typename U>
    LeftUnset(const LeftUnset<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// Runs work(begin, end) over [0, count) on the threads in chunks of
// kDealtChunk, dealt out to the parts in turn (at most one part for every
// grain items): the triangles added last hold the most pixels, so that
// contiguous parts of a list of triangles left the last part the most work.
constexpr std::size_t kDealtChunk = 256;
// Part part's chunks of [0, count) out of parts.
template <typename Work>
void ForDealtChunks(unsigned part, unsigned parts, std::size_t count, const Work& work) {
    for (std::size_t from = part * kDealtChunk; from < count; from += parts * kDealtChunk)
        work(from, std::min(count, from + kDealtChunk));
}
template <typename Work>
void ParallelDealt(unsigned threads, std::size_t count, std::size_t grain, const Work& work) {
    const unsigned parts = platform::PartCount(threads, count, grain);
    platform::ParallelFor(parts, parts, 1, [&](unsigned part, std::size_t, std::size_t) {
        ForDealtChunks(part, parts, count, work);
    });
}

void ReplaceNeighbour(Triangulation& m, std::uint32_t t, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t& n : m.tris[t].n) {
        if (n == from) {
            n = to;
            return;
        }
    }
}

// Neighbours from the corners: every edge of a closed mesh is met once each way.
void LinkNeighbours(Triangulation& m) {
    struct Edge {
        std::uint64_t key;
        std::uint32_t tri;
        int slot;
    };
    std::vector<Edge> edges;
    edges.reserve(m.tris.size() * 3);
    const std::uint64_t n = m.points.size();
    for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
        for (int e = 0; e < 3; ++e) {
            const std::uint64_t a = m.tris[t].v[(e + 1) % 3];
            const std::uint64_t b = m.tris[t].v[(e + 2) % 3];
            edges.push_back({a * n + b, t, e});
        }
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.key < b.key; });
    for (const Edge& e : edges) {
        const std::uint64_t a = e.key / n;
        const std::uint64_t b = e.key % n;
        const std::uint64_t twin = b * n + a;
        const auto it = std::lower_bound(edges.begin(), edges.end(), twin,
                                         [](const Edge& x, std::uint64_t k) { return x.key < k; });
        if (it != edges.end() && it->key == twin) m.tris[e.tri].n[e.slot] = it->tri;
    }
}

// Turns the diagonal of the two triangles across the edge opposite
// m.tris[t].v[e], their links alone: t becomes (p, x, q) and its neighbour
// (p, q, y), where p is that corner, (x, y) the edge and q the neighbour's far
// corner. Returns the neighbour.
std::uint32_t TurnEdge(Triangulation& m, std::uint32_t t, int e) {
    if (e != 0) {
        const Tri old = m.tris[t];
        for (int i = 0; i < 3; ++i) {
            m.tris[t].v[i] = old.v[(i + e) % 3];
            m.tris[t].n[i] = old.n[(i + e) % 3];
        }
    }
    const std::uint32_t u = m.tris[t].n[0];
    int k = 0;
    while (m.tris[u].n[k] != t) ++k;
    const std::uint32_t p = m.tris[t].v[0], x = m.tris[t].v[1], y = m.tris[t].v[2];
    const std::uint32_t q = m.tris[u].v[k];
    const std::uint32_t A = m.tris[t].n[1], B = m.tris[t].n[2];
    const std::uint32_t C = m.tris[u].n[(k + 1) % 3], D = m.tris[u].n[(k + 2) % 3];
    m.tris[t] = {{p, x, q}, {C, u, B}};
    m.tris[u] = {{p, q, y}, {D, A, t}};
    ReplaceNeighbour(m, A, t, u);
    ReplaceNeighbour(m, C, u, t);
    return u;
}

// Shares out the pixels of t and u, as TurnEdge left them, along their new
// diagonal (from t.v[0] to t.v[2]): each side's pixels in the order of the
// two lists joined, in lists of their exact size, as lists grown by steps
// would hold twice the memory (sides is scratch, kept from call to call so
// that its memory is). The old lists are left in old (empty on entry) for the caller to
// free. It reads only the two triangles' corners and lists, so the turns of
// triangles apart can be shared out side by side.
void ShareOutTurned(Triangulation& m, const PixelGrid& grid, std::uint32_t t, std::uint32_t u,
                    std::vector<std::uint8_t>& sides, unsigned threads,
                    std::array<std::vector<Pixel>, 2>& old) {
    const Direction diagonal = Cross(m.points[m.tris[t].v[0]], m.points[m.tris[t].v[2]]);
    std::vector<Pixel>& left = m.pixels[t];
    std::vector<Pixel>& right = m.pixels[u];
    const std::size_t first = left.size();
    // the neighbour's list is rarely in cache: its lines asked for at once,
    // where the loop below waited on them one by one
    PrefetchPixels(right, kPrefetchLines);
    sides.resize(first + right.size());
    // the count kept in a local as the sides are found (counted in memory
    // after, each step waited on the store of the one before), and all the
    // loops read in locals: a store of a byte may alias what is captured,
    // which was then loaded again at every pixel
    const auto find = [&](std::size_t begin, std::size_t end) {
        const DirectionTable table(grid);
        const Direction across = diagonal;
        std::uint8_t* out = sides.data();
        const std::size_t split = first;
        std::size_t count = 0;
        const Pixel* from = left.data();
        const std::size_t leftEnd = std::min(end, split);
        for (std::size_t i = begin; i < leftEnd; ++i) {
            const std::uint8_t side = Dot(table.At(from[i].key), across) <= 0.0 ? 1 : 0;
            out[i] = side;
            count += side;
        }
        from = right.data();
        for (std::size_t i = std::max(begin, split); i < end; ++i) {
            const std::uint8_t side = Dot(table.At(from[i - split].key), across) <= 0.0 ? 1 : 0;
            out[i] = side;
            count += side;
        }
        return count;
    };
    std::size_t below = 0;
    if (platform::PartCount(threads, sides.size(), kSidesPerPart) == 1) {
        below = find(0, sides.size());
    } else {
        platform::ParallelFor(
            threads, sides.size(), kSidesPerPart,
            [&](unsigned, std::size_t begin, std::size_t end) { find(begin, end); });
        for (const std::uint8_t side : sides) below += side;
    }
    old[0].swap(left);
    old[1].swap(right);
    left.resize(below);
    right.resize(sides.size() - below);
    // each pixel written where its side's list has got to, without a branch,
    // the two places in registers (in an array they went through memory)
    Pixel* toLeft = left.data();
    Pixel* toRight = right.data();
    const std::uint8_t* side = sides.data();
    for (const std::vector<Pixel>* list : {&old[0], &old[1]}) {
        for (const Pixel& px : *list) {
            const std::uint8_t s = *side++;
            *(s != 0 ? toLeft : toRight) = px;
            toLeft += s;
            toRight += 1 - s;
        }
    }
}

// TurnEdge, then its pixels shared out. Returns the neighbour.
std::uint32_t FlipEdge(Triangulation& m, const PixelGrid& grid, std::uint32_t t, int e,
                       std::vector<std::uint8_t>& sides, unsigned threads) {
    const std::uint32_t u = TurnEdge(m, t, e);
    std::array<std::vector<Pixel>, 2> old;
    ShareOutTurned(m, grid, t, u, sides, threads, old);
    return u;
}

// Each triangle's edge planes (a direction is inside where its products
// with all three are not below zero), so that a walk over many pixels tests a side in one product.
std::vector<Direction> EdgeNormals(const Triangulation& m, unsigned threads) {
    std::vector<Direction> out(m.tris.size() * 3);
    platform::ParallelFor(
        threads, m.tris.size(), 4096, [&](unsigned, std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                for (int e = 0; e < 3; ++e) {
                    out[t * 3 + static_cast<std::size_t>(e)] = Cross(
                        m.points[m.tris[t].v[(e + 1) % 3]], m.points[m.tris[t].v[(e + 2) % 3]]);
                }
            }
        });
    return out;
}

// The triangle holding direction d, walking from start toward it. A
// direction on a vertex (the pixel a vertex was put on) can have every
// triangle around it a rounding's width outside: with bestOfCycle the walk
// that circles it takes the best triangle of its circle, else every
// triangle is searched.
std::uint32_t Locate(const Triangulation& m, const std::vector<Direction>& normals, Direction d,
                     std::uint32_t start, bool bestOfCycle) {
    constexpr std::size_t kStraightSteps = 64;
    constexpr std::size_t kCircle = 64;
    std::uint32_t circle[kCircle];
    std::size_t circled = 0;
    const auto least = [&](std::uint32_t c) {
        const std::size_t at = std::size_t{c} * 3;
        return std::min({Dot(d, normals[at]), Dot(d, normals[at + 1]), Dot(d, normals[at + 2])});
    };
    std::uint32_t t = start;
    for (std::size_t step = 0; step <= m.tris.size(); ++step) {
        int worst = -1;
        double lowest = 0.0;
        for (int e = 0; e < 3; ++e) {
            const double s = Dot(d, normals[t * 3 + static_cast<std::uint32_t>(e)]);
            if (s < lowest) {
                lowest = s;
                worst = e;
            }
        }
        if (worst < 0) return t;
        if (bestOfCycle && step >= kStraightSteps && circled < kCircle) {
            const std::uint32_t* again = std::find(circle, circle + circled, t);
            if (again != circle + circled) {
                std::uint32_t best = *again;
                for (const std::uint32_t* c = again; c != circle + circled; ++c) {
                    const double s = least(*c), b = least(best);
                    if (s > b || (s == b && *c < best)) best = *c;
                }
                return best;
            }
            circle[circled++] = t;
        }
        t = m.tris[t].n[worst];
    }
    // A walk that cycles on a near-degenerate mesh: take the best triangle.
    std::uint32_t best = 0;
    double bestSide = -1e300;
    for (std::uint32_t c = 0; c < m.tris.size(); ++c) {
        const double s = least(c);
        if (s > bestSide) {
            bestSide = s;
            best = c;
        }
    }
    return best;
}

// Whether d is in triangle t by its edge planes, as a step of Locate finds
// it: no product below zero.
bool InsideByPlanes(const std::vector<Direction>& normals, std::uint32_t t, Direction d) {
    const Direction* n = normals.data() + std::size_t{t} * 3;
    return !(Dot(d, n[0]) < 0.0) && !(Dot(d, n[1]) < 0.0) && !(Dot(d, n[2]) < 0.0);
}

// Locate's answer, its first two steps taken here: most directions lie in
// the start or one step from it, and the call with its loop cost more than
// the steps themselves (the hand-over's walks took 45 ns a pixel).
[[gnu::always_inline]] inline std::uint32_t LocateNear(const Triangulation& m,
                                                       const std::vector<Direction>& normals,
                                                       Direction d, std::uint32_t start,
                                                       bool bestOfCycle) {
    const Direction* n = normals.data() + std::size_t{start} * 3;
    const double s0 = Dot(d, n[0]), s1 = Dot(d, n[1]), s2 = Dot(d, n[2]);
    if (!(s0 < 0.0) && !(s1 < 0.0) && !(s2 < 0.0)) return start;
    // the lowest side below zero, the first of equals, as Locate chooses it
    int worst = -1;
    double lowest = 0.0;
    if (s0 < lowest) {
        lowest = s0;
        worst = 0;
    }
    if (s1 < lowest) {
        lowest = s1;
        worst = 1;
    }
    if (s2 < lowest) worst = 2;
    const std::uint32_t next = m.tris[start].n[worst];
    if (InsideByPlanes(normals, next, d)) return next;
    return Locate(m, normals, d, start, bestOfCycle);
}

// Rows are shared out in bands, each walking from the first triangle, and
// the bands' lists joined in row order: the same lists for any count of
// threads. With blockOwner (by block of kCoarseBlock x kCoarseBlock pixels,
// the triangle that held it) each pixel walks from its block's, so that even
// a pixel on an edge or a vertex, which two triangles can claim, is given
// the same one for any count.
void AssignPixels(Triangulation& m, const PixelGrid& grid, const HeldBytes& image, unsigned threads,
                  const std::vector<std::uint32_t>& blockOwner = {}) {
    const std::size_t rows = static_cast<std::size_t>(grid.height);
    const std::size_t width = static_cast<std::size_t>(grid.width);
    const unsigned parts = platform::PartCount(threads, rows, kRowsPerBand);
    const std::vector<Direction> normals = EdgeNormals(m, threads);
    const std::size_t blocksWide = width / static_cast<std::size_t>(kCoarseBlock);
    // Each pixel's triangle is found first, kept as the runs of a row's
    // pixels that fall in one triangle (a word a pixel was 32 MB at 4096),
    // and each band's count of every triangle's pixels, so that every list
    // is allocated once at its size and each band writes its pixels where
    // its rows fall in it: lists grown pixel by pixel, then joined, copied
    // everything twice.
    struct Run {
        std::uint32_t tri;
        std::uint32_t length;
    };
    std::vector<std::vector<Run>> runs(parts);
    std::vector<std::vector<std::uint32_t>> counts(parts);
    platform::ParallelFor(
        parts, rows, kRowsPerBand, [&](unsigned part, std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t>& count = counts[part];
            std::vector<Run>& run = runs[part];
            count.assign(m.tris.size(), 0);
            const DirectionTable table(grid);
            std::uint32_t t = 0;
            for (std::size_t row = begin; row < end; ++row) {
                const std::uint32_t* owners =
                    blockOwner.empty()
                        ? nullptr
                        : blockOwner.data() +
                              row / static_cast<std::size_t>(kCoarseBlock) * blocksWide;
                std::uint32_t runTri = kNone;
                std::uint32_t runLength = 0;
                for (std::size_t column = 0; column < width; ++column) {
                    const Direction d =
                        table.At(PixelGrid::Key(static_cast<int>(column), static_cast<int>(row)));
                    // most pixels lie in the triangle the walk starts from
                    const std::uint32_t start =
                        owners ? owners[column / static_cast<std::size_t>(kCoarseBlock)] : t;
                    t = LocateNear(m, normals, d, start, owners != nullptr);
                    if (t == runTri) {
                        ++runLength;
                        continue;
                    }
                    if (runLength != 0) {
                        run.push_back({runTri, runLength});
                        count[runTri] += runLength;
                    }
                    runTri = t;
                    runLength = 1;
                }
                run.push_back({runTri, runLength});
                count[runTri] += runLength;
            }
        });
    // the lists allocated on the threads: the first touch of their memory
    // is most of the cost
    m.pixels.assign(m.tris.size(), {});
    std::vector<std::uint32_t> sizes(m.tris.size());
    for (std::size_t t = 0; t < m.tris.size(); ++t) {
        std::uint32_t size = 0;
        for (std::vector<std::uint32_t>& count : counts) {
            const std::uint32_t here = count[t];
            count[t] = size;  // from now on where the band's pixels start
            size += here;
        }
        sizes[t] = size;
    }
    platform::ParallelFor(threads, m.tris.size(), 1024,
                          [&](unsigned, std::size_t begin, std::size_t end) {
                              for (std::size_t t = begin; t < end; ++t)
                                  m.pixels[t].resize(sizes[t]);
                          });
    platform::ParallelFor(
        parts, rows, kRowsPerBand, [&](unsigned part, std::size_t begin, std::size_t) {
            std::vector<std::uint32_t>& next = counts[part];
            std::size_t row = begin;
            std::size_t column = 0;
            // runs never cross the end of a row
            for (const Run& r : runs[part]) {
                Pixel* to = m.pixels[r.tri].data() + next[r.tri];
                next[r.tri] += r.length;
                const std::uint8_t* from =
                    image.At(static_cast<int>(column), static_cast<int>(row));
                const std::uint32_t key =
                    PixelGrid::Key(static_cast<int>(column), static_cast<int>(row));
                for (std::uint32_t k = 0; k < r.length; ++k, from += 3)
                    to[k] = Pixel(key + k, from[0], from[1], from[2]);
                column += r.length;
                if (column == width) {
                    column = 0;
                    ++row;
                }
            }
        });
}

Triangulation FromCorners(std::vector<Direction> points,
                          const std::vector<std::uint32_t>& corners) {
    Triangulation m;
    m.points = std::move(points);
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        Tri t;
        t.v[0] = corners[i];
        t.v[1] = corners[i + 1];
        t.v[2] = corners[i + 2];
        if (Det(m.points[t.v[0]], m.points[t.v[1]], m.points[t.v[2]]) < 0.0)
            std::swap(t.v[1], t.v[2]);
        m.tris.push_back(t);
    }
    LinkNeighbours(m);
    return m;
}

// The image colour at a point between pixel centres; the poles take the
// mean of their row.
Colour3 Sample(const HeldBytes& image, double u, double v) {
    Colour3 out;
    if (v <= 0.0 || v >= image.height) {
        const int row = v <= 0.0 ? 0 : image.height - 1;
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < 3; ++c) out.c[c] += Held(image, x, row, c);
        }
        for (double& c : out.c) c /= image.width;
        return out;
    }
    const double fx = u - 0.5;
    const double fy = std::clamp(v - 0.5, 0.0, image.height - 1.0);
    const long long x0 = static_cast<long long>(std::floor(fx));
    const int y0 = std::min(static_cast<int>(std::floor(fy)), image.height - 1);
    const int y1 = std::min(y0 + 1, image.height - 1);
    const double ax = fx - static_cast<double>(x0);
    const double ay = fy - y0;
    const auto wrap = [&image](long long x) {
        long long w = x % image.width;
        if (w < 0) w += image.width;
        return static_cast<int>(w);
    };
    const int xs[2] = {wrap(x0), wrap(x0 + 1)};
    for (int c = 0; c < 3; ++c) {
        const double top = Held(image, xs[0], y0, c) * (1.0 - ax) + Held(image, xs[1], y0, c) * ax;
        const double bottom =
            Held(image, xs[0], y1, c) * (1.0 - ax) + Held(image, xs[1], y1, c) * ax;
        out.c[c] = top * (1.0 - ay) + bottom * ay;
    }
    return out;
}

struct Weights {
    const PixelGrid& grid;
    const std::vector<float>& importance;
    double At(std::uint32_t key) const {
        const double w = grid.tables.sinTheta[static_cast<std::size_t>(PixelGrid::Row(key))];
        return importance.empty() ? w : w * importance[grid.Index(key)];
    }
};

// The normal equations of one triangle's corners over its pixels, and the
// weighted squares of the pixels: with them the triangle's squared error is
// a quadratic form of its corners' colours. Made with {} it is zero; the
// lists of them leave their items unset (LeftUnset) until written.
struct TriangleSums {
    double local[3][3];
    double right[3][3];
    double squares[3];
    double weight;
};
using SumsList = std::vector<TriangleSums, LeftUnset<TriangleSums>>;

// The sides' normals of the triangle a, b, c: a pixel's barycentric weights
// are its direction's dot products with them.
struct SideNormals {
    Direction n[3];
    SideNormals(const Triangulation& m, std::uint32_t a, std::uint32_t b, std::uint32_t c)
        : n{Cross(m.points[b], m.points[c]), Cross(m.points[c], m.points[a]),
            Cross(m.points[a], m.points[b])} {}
};

// Running sums of pixels, kept in locals so that they can stay in registers:
// in pairs of lanes, as nineteen scalars did not fit in them.
struct PixelSums {
    Lanes local01 = {};  // local 00, 01
    Lanes local02 = {};  // 02, 11
    Lanes local12 = {};  // 12, 22
    Lanes right0 = {};   // right 00, 01
    Lanes right1 = {};   // 10, 11
    Lanes right2 = {};   // 20, 21
    Lanes right01 = {};  // 02, 12
    Lanes squares = {};  // squares 0, 1
    Lanes lastTwo = {};  // right 22, squares 2
    double weight = 0.0;

    [[gnu::always_inline]] void Add(const SideNormals& normals, const Pixel& px, Direction d,
                                    const Weights& weights, double scale) {
        Add(normals, px, d, [&] { return weights.At(px.key) * scale; });
    }

    // weightOf() gives the pixel's weight, asked for only when it is inside
    template <typename WeightOf>
    [[gnu::always_inline]] void Add(const SideNormals& normals, const Pixel& px, Direction d,
                                    const WeightOf& weightOf) {
        Lanes b01;
        double b2;
        if (!(Corners(normals, d, b01, b2) > 0.0)) return;
        Accumulate(b01, b2, weightOf(), px);
    }

    // d's barycentric weights on the corners (b01 the first two side by
    // side, b2 the third), their sum returned: d is inside where it is above
    // zero, and only then do the weights mean anything.
    [[gnu::always_inline]] static double Corners(const SideNormals& normals, Direction d,
                                                 Lanes& b01, double& b2) {
        const Lanes nx = {normals.n[0].x, normals.n[1].x};
        const Lanes ny = {normals.n[0].y, normals.n[1].y};
        const Lanes nz = {normals.n[0].z, normals.n[1].z};
        const Lanes b = d.x * nx + d.y * ny + d.z * nz;
        const double third = Dot(d, normals.n[2]);
        const double sum = b[0] + b[1] + third;
        const double inverse = 1.0 / sum;
        b01 = b * inverse;
        b2 = third * inverse;
        return sum;
    }

    // a pixel inside, with its weights on the corners and its own weight w
    [[gnu::always_inline]] void Accumulate(Lanes b01, double b2, double w, const Pixel& px) {
        weight += w;
        const Lanes pixel01 = {kByte.value[px.rgb[0]], kByte.value[px.rgb[1]]};
        const double pixel2 = kByte.value[px.rgb[2]];
        const Lanes wb01 = w * b01;
        const double wb2 = w * b2;
        const Lanes wb0 = {wb01[0], wb01[0]};
        const Lanes wb1 = {wb01[1], wb01[1]};
        local01 += wb0 * b01;
        local02 += wb01 * Lanes{b2, b01[1]};
        local12 += Lanes{wb01[1], wb2} * b2;
        right0 += wb0 * pixel01;
        right1 += wb1 * pixel01;
        right2 += wb2 * pixel01;
        right01 += wb01 * pixel2;
        squares += w * pixel01 * pixel01;
        lastTwo += Lanes{wb2, w * pixel2} * pixel2;
    }

    void AddTo(TriangleSums& out) const {
        out.local[0][0] += local01[0];
        out.local[0][1] += local01[1];
        out.local[0][2] += local02[0];
        out.local[1][1] += local02[1];
        out.local[1][2] += local12[0];
        out.local[2][2] += local12[1];
        out.right[0][0] += right0[0];
        out.right[0][1] += right0[1];
        out.right[0][2] += right01[0];
        out.right[1][0] += right1[0];
        out.right[1][1] += right1[1];
        out.right[1][2] += right01[1];
        out.right[2][0] += right2[0];
        out.right[2][1] += right2[1];
        out.right[2][2] += lastTwo[0];
        out.squares[0] += squares[0];
        out.squares[1] += squares[1];
        out.squares[2] += lastTwo[1];
        out.weight += weight;
    }
};

// Adds the pixels to out: a chunk's weights on the corners worked out first,
// each pixel's on its own (a division each, none waiting on another), the
// pixels inside then added in their order.
template <typename WeightOf>
void AddPixelsWeighted(PixelSums& sums, const SideNormals& normals, const Pixel* px,
                       std::size_t count, const DirectionTable& table, const WeightOf& weightOf) {
    constexpr std::size_t kChunk = 32;
    struct Inside {
        Lanes b01;
        double b2;
        double w;
        Pixel px;
    };
    Inside inside[kChunk];
    // one pixel's weights into inside[kept], the sum of its pair's lanes in
    // lane, counted where inside
    const auto keep = [&](std::size_t& kept, const Pixel& pixel, Lanes c0, Lanes c1, Lanes c2,
                          Lanes sum, Lanes sine, int lane) {
        Inside& to = inside[kept];
        to.b01 = Lanes{c0[lane], c1[lane]};
        to.b2 = c2[lane];
        to.w = weightOf(pixel.key, sine[lane]);
        to.px = pixel;
        kept += sum[lane] > 0.0 ? 1 : 0;
    };
    for (std::size_t k = 0; k < count;) {
        std::size_t kept = 0;
        const std::size_t stop = std::min(count, k + kChunk);
        // two pixels at a time, one in each lane: each lane does a pixel's
        // operations as Corners does them
        for (; k + 1 < stop; k += 2) {
            // the list asked for twelve lines ahead
            __builtin_prefetch(px + k + 96);
            Lanes sine;
            const DirectionLanes d = table.AtBoth(px[k].key, px[k + 1].key, sine);
            const Lanes b0 = DotLanes(d, normals.n[0]);
            const Lanes b1 = DotLanes(d, normals.n[1]);
            const Lanes third = DotLanes(d, normals.n[2]);
            const Lanes sum = b0 + b1 + third;
            const Lanes inverse = 1.0 / sum;
            const Lanes c0 = b0 * inverse;
            const Lanes c1 = b1 * inverse;
            const Lanes c2 = third * inverse;
            keep(kept, px[k], c0, c1, c2, sum, sine, 0);
            keep(kept, px[k + 1], c0, c1, c2, sum, sine, 1);
        }
        for (; k < stop; ++k) {
            Inside& to = inside[kept];
            const double sum = PixelSums::Corners(normals, table.At(px[k].key), to.b01, to.b2);
            to.w = weightOf(px[k].key,
                            table.sinTheta[static_cast<std::size_t>(PixelGrid::Row(px[k].key))]);
            to.px = px[k];
            kept += sum > 0.0 ? 1 : 0;
        }
        for (std::size_t i = 0; i < kept; ++i)
            sums.Accumulate(inside[i].b01, inside[i].b2, inside[i].w, inside[i].px);
    }
}

void AddPixels(TriangleSums& out, const SideNormals& normals, const std::vector<Pixel>& pixels,
               const Weights& weights) {
    const DirectionTable table(weights.grid);
    PixelSums sums;
    // the weight as Weights::At gives it from the row's sine, its choice made
    // once
    if (weights.importance.empty()) {
        AddPixelsWeighted(sums, normals, pixels.data(), pixels.size(), table,
                          [](std::uint32_t, double sine) { return sine; });
    } else {
        AddPixelsWeighted(sums, normals, pixels.data(), pixels.size(), table,
                          [&](std::uint32_t key, double sine) {
                              return sine * weights.importance[weights.grid.Index(key)];
                          });
    }
    sums.AddTo(out);
}

// symmetric, so that both halves of the normal equations agree to the bit
void MirrorLocal(TriangleSums& out) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < i; ++j) out.local[i][j] = out.local[j][i];
    }
}

TriangleSums GatherTriangle(const Triangulation& m, std::size_t ti, const Weights& weights) {
    const Tri& t = m.tris[ti];
    const SideNormals normals(m, t.v[0], t.v[1], t.v[2]);
    TriangleSums out{};
    AddPixels(out, normals, m.pixels[ti], weights);
    MirrorLocal(out);
    return out;
}

// Least squares of the vertex colours over the covered pixels, weighted by
// solid angle and importance: the normal equations gathered per triangle,
// then Gauss-Seidel sweeps in vertex order from the sampled colours. A small
// pull toward the sampled colour keeps vertices that cover nothing.
// Rounding every colour to its nearest step then costs more than it must:
// the error is a quadratic form of the colours, so a few sweeps that move
// single colours one step up or down where that lowers it are cheap and
// exact.
// Each triangle's normal equations, kept from fit to fit: a flip changes two
// triangles, so a fit after flips gathers only those again.
struct GatheredSums {
    SumsList sums;                     // set where gathered
    bool whole = true;                 // every triangle to be gathered
    std::vector<std::uint32_t> stale;  // else these, changed since
};

enum class ColourFit {
    Free,       // the least squares alone
    Steps,      // then on the output's steps
    KeepSteps,  // colours on the steps already, moved by steps only
};

std::vector<Colour3> FitColours(const Triangulation& m, const Weights& weights,
                                std::vector<Colour3> colours, int levels, ColourFit mode,
                                int sweeps, GatheredSums& gathered, unsigned threads) {
    const std::size_t vertexCount = m.points.size();
    // each vertex's neighbours, sorted and each once, counted first into one
    // list (a list of its own for every vertex cost an allocation each)
    std::vector<std::size_t> first(vertexCount + 1, 0);
    for (const Tri& t : m.tris) {
        for (int e = 0; e < 3; ++e) ++first[t.v[e] + 1];
    }
    for (std::size_t i = 0; i < vertexCount; ++i) first[i + 1] += first[i];
    std::vector<std::uint32_t> column(first[vertexCount]);
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (const Tri& t : m.tris) {
            for (int e = 0; e < 3; ++e) column[next[t.v[e]]++] = t.v[(e + 1) % 3];
        }
    }
    std::vector<std::size_t> uniques(vertexCount);
    platform::ParallelFor(
        threads, vertexCount, 4096, [&](unsigned, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto from = column.begin() + static_cast<std::ptrdiff_t>(first[i]);
                const auto to = column.begin() + static_cast<std::ptrdiff_t>(first[i + 1]);
                std::sort(from, to);
                uniques[i] = static_cast<std::size_t>(std::unique(from, to) - from);
            }
        });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const std::size_t from = first[i];
        first[i] = kept;
        if (kept != from) {
            std::copy(column.begin() + static_cast<std::ptrdiff_t>(from),
                      column.begin() + static_cast<std::ptrdiff_t>(from + uniques[i]),
                      column.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        kept += uniques[i];
    }
    first[vertexCount] = kept;
    column.resize(kept);
    // j's place among i's neighbours, which hold it: a few, so looked for in
    // order (a binary search's branches went either way)
    const auto slot = [&](std::uint32_t i, std::uint32_t j) {
        std::size_t s = first[i];
        while (column[s] < j) ++s;
        return s;
    };

    std::vector<double> diagonal(vertexCount, 0.0);
    std::vector<double> off(column.size(), 0.0);
    std::vector<Colour3> rhs(vertexCount);
    // Each triangle's sums are gathered on its own, then added in triangle
    // order, so the sums are the same for any count of threads.
    std::vector<std::uint32_t> toGather;
    const std::size_t held = gathered.sums.size();
    gathered.sums.resize(m.tris.size());
    // (a triangle none gathered yet counts nothing)
    if (!gathered.whole && held < gathered.sums.size())
        std::fill(gathered.sums.begin() + static_cast<std::ptrdiff_t>(held), gathered.sums.end(),
                  TriangleSums{});
    if (gathered.whole) {
        toGather.resize(m.tris.size());
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) toGather[t] = t;
    } else {
        // each once and in order, by marks: a pass over them costs less than
        // sorting a list that can hold every triangle many times
        std::vector<std::uint8_t> stale(m.tris.size(), 0);
        for (const std::uint32_t t : gathered.stale) stale[t] = 1;
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            if (stale[t] != 0) toGather.push_back(t);
        }
    }
    gathered.whole = false;
    gathered.stale.clear();
    ParallelDealt(threads, toGather.size(), 512, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            gathered.sums[toGather[i]] = GatherTriangle(m, toGather[i], weights);
    });
    double totalWeight = 0.0;
    for (std::size_t ti = 0; ti < m.tris.size(); ++ti) totalWeight += gathered.sums[ti].weight;
    const double pull =
        1e-3 * totalWeight / static_cast<double>(std::max<std::size_t>(vertexCount, 1)) + 1e-30;
    // Each part of the vertices has its rows of the equations added up in
    // one pass over the triangles, in their order as on one thread: the
    // same sums for any count of threads.
    platform::ParallelFor(threads, vertexCount, 4096,
                          [&](unsigned, std::size_t begin, std::size_t end) {
                              for (std::size_t ti = 0; ti < m.tris.size(); ++ti) {
                                  const Tri& t = m.tris[ti];
                                  const TriangleSums& g = gathered.sums[ti];
                                  for (int i = 0; i < 3; ++i) {
                                      const std::uint32_t v = t.v[i];
                                      if (v < begin || v >= end) continue;
                                      diagonal[v] += g.local[i][i];
                                      for (int c = 0; c < 3; ++c) rhs[v].c[c] += g.right[i][c];
                                      for (int j = 0; j < 3; ++j) {
                                          if (j != i) off[slot(v, t.v[j])] += g.local[i][j];
                                      }
                                  }
                              }
                              for (std::size_t v = begin; v < end; ++v) {
                                  diagonal[v] += pull;
                                  for (int c = 0; c < 3; ++c) rhs[v].c[c] += pull * colours[v].c[c];
                              }
                          });
    for (int sweep = 0; sweep < sweeps && mode != ColourFit::KeepSteps; ++sweep) {
        for (std::size_t i = 0; i < vertexCount; ++i) {
            double acc[3] = {rhs[i].c[0], rhs[i].c[1], rhs[i].c[2]};
            for (std::size_t s = first[i]; s < first[i + 1]; ++s) {
                for (int c = 0; c < 3; ++c) acc[c] -= off[s] * colours[column[s]].c[c];
            }
            for (int c = 0; c < 3; ++c) colours[i].c[c] = acc[c] / diagonal[i];
        }
    }
    if (mode == ColourFit::Free) return colours;
    const double step = 1.0 / levels;
    // Rounded in vertex order, each rounding's error handed on to the
    // neighbours not yet rounded, as the least squares would move them for it.
    for (std::size_t i = 0; i < vertexCount && mode == ColourFit::Steps; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double rounded =
                std::floor(std::clamp(colours[i].c[c], 0.0, 1.0) * levels + 0.5) * step;
            const double delta = rounded - colours[i].c[c];
            colours[i].c[c] = rounded;
            for (std::size_t s = first[i]; s < first[i + 1]; ++s) {
                const std::size_t j = column[s];
                if (j > i) colours[j].c[c] -= off[s] * delta / diagonal[j];
            }
        }
    }
    for (int sweep = 0; sweep < kStepSweeps; ++sweep) {
        for (std::size_t i = 0; i < vertexCount; ++i) {
            for (int c = 0; c < 3; ++c) {
                // half the gradient of the error in this colour
                double g = diagonal[i] * colours[i].c[c] - rhs[i].c[c];
                for (std::size_t s = first[i]; s < first[i + 1]; ++s)
                    g += off[s] * colours[column[s]].c[c];
                const double curvature = diagonal[i] * step * step;
                const double up = curvature + 2.0 * step * g;
                const double down = curvature - 2.0 * step * g;
                if (up < 0.0 && colours[i].c[c] + step <= 1.0 + 0.5 * step) colours[i].c[c] += step;
                else if (down < 0.0 && colours[i].c[c] - step >= -0.5 * step)
                    colours[i].c[c] -= step;
            }
        }
    }
    // Where no single step pays, one up and its neighbour down often does: a
    // pixel between them sees their sum move less than either. The gradient
    // is kept up to date as colours move.
    std::vector<Colour3> gradient(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        for (int c = 0; c < 3; ++c) {
            double g = diagonal[i] * colours[i].c[c] - rhs[i].c[c];
            for (std::size_t s = first[i]; s < first[i + 1]; ++s)
                g += off[s] * colours[column[s]].c[c];
            gradient[i].c[c] = g;
        }
    }
    const auto move = [&](std::size_t i, int c, double delta) {
        colours[i].c[c] += delta;
        gradient[i].c[c] += diagonal[i] * delta;
        for (std::size_t s = first[i]; s < first[i + 1]; ++s)
            gradient[column[s]].c[c] += off[s] * delta;
    };
    const auto fits = [step](double value, double delta) {
        return value + delta <= 1.0 + 0.5 * step && value + delta >= -0.5 * step;
    };
    for (int sweep = 0; sweep < kPairSweeps; ++sweep) {
        bool moved = false;
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const double single = diagonal[i] * step * step;
            for (int c = 0; c < 3; ++c) {
                const double slope = 2.0 * step * gradient[i].c[c];
                const double sign = single + slope < 0.0 ? 1.0 : single - slope < 0.0 ? -1.0 : 0.0;
                if (sign == 0.0 || !fits(colours[i].c[c], sign * step)) continue;
                move(i, c, sign * step);
                moved = true;
            }
            for (std::size_t s = first[i]; s < first[i + 1]; ++s) {
                const std::size_t j = column[s];
                if (j < i) continue;
                const double curvature = (diagonal[i] + diagonal[j] - 2.0 * off[s]) * step * step;
                for (int c = 0; c < 3; ++c) {
                    const double slope = 2.0 * step * (gradient[i].c[c] - gradient[j].c[c]);
                    const double sign = curvature + slope < 0.0   ? 1.0
                                        : curvature - slope < 0.0 ? -1.0
                                                                  : 0.0;
                    if (sign == 0.0 || !fits(colours[i].c[c], sign * step) ||
                        !fits(colours[j].c[c], -sign * step))
                        continue;
                    move(i, c, sign * step);
                    move(j, c, -sign * step);
                    moved = true;
                }
            }
        }
        if (!moved) break;
    }
    return colours;
}

SphereMesh Finish(const Triangulation& m, std::vector<PanoramaPoint> at,
                  const std::vector<Colour3>& colours) {
    SphereMesh out;
    out.points = std::move(at);
    out.corners.reserve(m.tris.size() * 3);
    // turned as the converter's triangles of a canvas come out: counter-clockwise
    // seen from the centre, where the viewer is
    for (const Tri& t : m.tris) out.corners.insert(out.corners.end(), {t.v[0], t.v[2], t.v[1]});
    out.colours.reserve(colours.size());
    for (const Colour3& c : colours) {
        out.colours.push_back({static_cast<float>(std::clamp(c.c[0], 0.0, 1.0)),
                               static_cast<float>(std::clamp(c.c[1], 0.0, 1.0)),
                               static_cast<float>(std::clamp(c.c[2], 0.0, 1.0))});
    }
    return out;
}

// How far a triangle's picture is from the image: the weighted sum of squared
// colour distances over its pixels, and the worst pixel strictly inside it.
struct TriangleError {
    double total = 0.0;
    double worst = 0.0;  // a pixel of no weight is never a candidate
    double worstRaw = 0.0;
    std::uint32_t worstPixel = kNone;
};

TriangleError Evaluate(const Triangulation& m, std::uint32_t ti, const Weights& weights,
                       const std::vector<Colour3>& colours, const std::vector<double>& spread) {
    const Tri& t = m.tris[ti];
    const Direction normals[3] = {Cross(m.points[t.v[1]], m.points[t.v[2]]),
                                  Cross(m.points[t.v[2]], m.points[t.v[0]]),
                                  Cross(m.points[t.v[0]], m.points[t.v[1]])};
    const Colour3& c0 = colours[t.v[0]];
    const Colour3& c1 = colours[t.v[1]];
    const Colour3& c2 = colours[t.v[2]];
    TriangleError out;
    const std::vector<Pixel>& pixels = m.pixels[ti];
    const std::size_t stride = (pixels.size() + kEvaluationSamples - 1) / kEvaluationSamples;
    if (!spread.empty()) {
        // the blocks' spreads (4 MB at 4096) asked for at once, ahead of the
        // loop that waited on each in turn
        const double* spreads = spread.data();
        for (std::size_t i = 0; i < pixels.size(); i += stride)
            __builtin_prefetch(spreads + weights.grid.Index(pixels[i].key));
    }
    // a pixel's sums in order, after its terms: the total and the worst go
    // pixel by pixel (in locals, which stay in registers)
    double total = 0.0, worst = 0.0, worstRaw = 0.0;
    std::uint32_t worstPixel = kNone;
    const auto take = [&](std::uint32_t p, double b0, double b1, double b2, double sum, double e,
                          double weighted) {
        if (!(sum > 0.0)) return;
        total += weighted;
        const double margin = kInsideMargin * sum;
        if (weighted > worst && b0 > margin && b1 > margin && b2 > margin) {
            worst = weighted;
            worstRaw = e;
            worstPixel = p;
        }
    };
    const DirectionTable table(weights.grid);
    const std::size_t count = pixels.size();
    std::size_t i = 0;
    // two pixels at a time (their terms do not depend on each other)
    if (count > stride) {
        const Lanes a[3] = {Splat(c0.c[0]), Splat(c0.c[1]), Splat(c0.c[2])};
        const Lanes b[3] = {Splat(c1.c[0]), Splat(c1.c[1]), Splat(c1.c[2])};
        const Lanes c[3] = {Splat(c2.c[0]), Splat(c2.c[1]), Splat(c2.c[2])};
        const Lanes one = Splat(1.0);
        for (; i + stride < count; i += 2 * stride) {
            const Pixel& x = pixels[i];
            const Pixel& y = pixels[i + stride];
            Lanes sine;
            const DirectionLanes d = table.AtBoth(x.key, y.key, sine);
            const Lanes b0 = DotLanes(d, normals[0]);
            const Lanes b1 = DotLanes(d, normals[1]);
            const Lanes b2 = DotLanes(d, normals[2]);
            const Lanes sum = b0 + b1 + b2;
            const Lanes inverse = one / sum;
            // written out: as a loop the compiler kept the differences in memory
            const Lanes diff0 = Lanes{kByte.value[x.rgb[0]], kByte.value[y.rgb[0]]} -
                                (b0 * a[0] + b1 * b[0] + b2 * c[0]) * inverse;
            const Lanes diff1 = Lanes{kByte.value[x.rgb[1]], kByte.value[y.rgb[1]]} -
                                (b0 * a[1] + b1 * b[1] + b2 * c[1]) * inverse;
            const Lanes diff2 = Lanes{kByte.value[x.rgb[2]], kByte.value[y.rgb[2]]} -
                                (b0 * a[2] + b1 * b[2] + b2 * c[2]) * inverse;
            Lanes e = diff0 * diff0;
            e += diff1 * diff1;
            e += diff2 * diff2;
            if (!spread.empty())
                e += Lanes{spread[weights.grid.Index(x.key)], spread[weights.grid.Index(y.key)]};
            Lanes w = sine;  // as Weights::At
            if (!weights.importance.empty()) {
                w *= Lanes{static_cast<double>(weights.importance[weights.grid.Index(x.key)]),
                           static_cast<double>(weights.importance[weights.grid.Index(y.key)])};
            }
            const Lanes weighted = e * w;
            take(x.key, b0[0], b1[0], b2[0], sum[0], e[0], weighted[0]);
            take(y.key, b0[1], b1[1], b2[1], sum[1], e[1], weighted[1]);
        }
    }
    for (; i < count; i += stride) {
        const std::uint32_t p = pixels[i].key;
        const Direction d = weights.grid.At(p);
        const double b0 = Dot(d, normals[0]);
        const double b1 = Dot(d, normals[1]);
        const double b2 = Dot(d, normals[2]);
        const double sum = b0 + b1 + b2;
        if (!(sum > 0.0)) continue;
        const double inverse = 1.0 / sum;
        const std::uint8_t* pixel = pixels[i].rgb;
        // written out: as a loop the compiler kept it one
        const double diff0 =
            kByte.value[pixel[0]] - (b0 * c0.c[0] + b1 * c1.c[0] + b2 * c2.c[0]) * inverse;
        const double diff1 =
            kByte.value[pixel[1]] - (b0 * c0.c[1] + b1 * c1.c[1] + b2 * c2.c[1]) * inverse;
        const double diff2 =
            kByte.value[pixel[2]] - (b0 * c0.c[2] + b1 * c1.c[2] + b2 * c2.c[2]) * inverse;
        double e = diff0 * diff0;
        e += diff1 * diff1;
        e += diff2 * diff2;
        if (!spread.empty()) e += spread[weights.grid.Index(p)];
        take(p, b0, b1, b2, sum, e, e * weights.At(p));
    }
    out.total = total * static_cast<double>(stride);
    out.worst = worst;
    out.worstRaw = worstRaw;
    out.worstPixel = worstPixel;
    return out;
}

// The picture in blocks of kCoarseBlock x kCoarseBlock pixels, a block a
// pixel of its own panorama: each its pixels' mean, its importance's mean,
// and its spread (the mean squared distance of its pixels from their mean),
// which no triangle over the blocks can show and which Evaluate counts, so
// that a thin line weighs in a triangle's error about as it does pixel by
// pixel instead of being averaged away.
struct CoarseLevel {
    HeldBytes picture;  // each mean as the triangles hold it
    std::vector<float> importance;
    std::vector<double> spread;
};

bool UseCoarseLevel(const HeldBytes& image, std::size_t budget) {
    const std::size_t blocks = static_cast<std::size_t>(image.width / kCoarseBlock) *
                               static_cast<std::size_t>(image.height / kCoarseBlock);
    return image.width % kCoarseBlock == 0 && image.height % kCoarseBlock == 0 &&
           blocks * kCoarseShares >= kCoarsePixelsPerFace * budget * kCoarseSharesOnBlocks;
}

CoarseLevel MakeCoarseLevel(const HeldBytes& image, int imageHeight,
                            const std::vector<float>& importance, unsigned threads) {
    CoarseLevel out;
    const int width = image.width / kCoarseBlock;
    const int height = imageHeight / kCoarseBlock;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    out.picture.width = width;
    out.picture.height = height;
    out.picture.rgb.resize(count * 3);
    out.spread.resize(count);
    if (!importance.empty()) out.importance.resize(count);
    constexpr double kShare = 1.0 / (kCoarseBlock * kCoarseBlock);
    const std::size_t imageWidth = static_cast<std::size_t>(image.width);
    platform::ParallelFor(
        threads, static_cast<std::size_t>(height), 16,
        [&](unsigned, std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                // Two blocks side by side, each lane the sums of its own block in
                // their order: the spread's one sum over a block's samples is a
                // chain of additions, which two blocks at once overlap. A last
                // block alone fills both lanes.
                for (int column = 0; column < width; column += 2) {
                    const std::size_t left[2] = {
                        static_cast<std::size_t>(column * kCoarseBlock),
                        static_cast<std::size_t>(std::min(column + 1, width - 1) * kCoarseBlock)};
                    const std::size_t top = row * kCoarseBlock;
                    Lanes mean[3] = {};
                    Lanes weight = {};
                    for (std::size_t y = top; y < top + kCoarseBlock; ++y) {
                        const std::uint8_t* a = image.rgb.data() + (y * imageWidth + left[0]) * 3;
                        const std::uint8_t* b = image.rgb.data() + (y * imageWidth + left[1]) * 3;
                        for (int x = 0; x < kCoarseBlock; ++x, a += 3, b += 3) {
                            for (int c = 0; c < 3; ++c)
                                mean[c] += Lanes{kByte.value[a[c]], kByte.value[b[c]]};
                            if (!importance.empty()) {
                                const std::size_t at = y * imageWidth + static_cast<std::size_t>(x);
                                weight += Lanes{importance[at + left[0]], importance[at + left[1]]};
                            }
                        }
                    }
                    for (Lanes& c : mean) c *= kShare;
                    Lanes spread = {};
                    for (std::size_t y = top; y < top + kCoarseBlock; ++y) {
                        const std::uint8_t* a = image.rgb.data() + (y * imageWidth + left[0]) * 3;
                        const std::uint8_t* b = image.rgb.data() + (y * imageWidth + left[1]) * 3;
                        for (int x = 0; x < kCoarseBlock; ++x, a += 3, b += 3) {
                            for (int c = 0; c < 3; ++c) {
                                const Lanes d =
                                    Lanes{kByte.value[a[c]], kByte.value[b[c]]} - mean[c];
                                spread += d * d;
                            }
                        }
                    }
                    for (int lane = 0; lane < 2 && column + lane < width; ++lane) {
                        const std::size_t at = row * static_cast<std::size_t>(width) +
                                               static_cast<std::size_t>(column + lane);
                        // in the byte a picture of the means as floats gave
                        for (int c = 0; c < 3; ++c)
                            out.picture.rgb[at * 3 + static_cast<std::size_t>(c)] =
                                ToByte(static_cast<float>(mean[c][lane]));
                        out.spread[at] = spread[lane] * kShare;
                        if (!importance.empty())
                            out.importance[at] = static_cast<float>(weight[lane] * kShare);
                    }
                }
            }
        });
    return out;
}

// The pixel of a block where triangle ti's picture is furthest from the
// image, among those strictly inside the triangle; false when none is.
bool WorstOfBlock(const Triangulation& m, std::uint32_t ti, const Weights& weights,
                  const HeldBytes& image, const std::vector<Colour3>& colours, std::uint32_t block,
                  int& column, int& row) {
    const Tri& t = m.tris[ti];
    const SideNormals normals(m, t.v[0], t.v[1], t.v[2]);
    const int left = PixelGrid::Column(block) * kCoarseBlock;
    const int top = PixelGrid::Row(block) * kCoarseBlock;
    double worst = -1.0;
    for (int y = top; y < top + kCoarseBlock; ++y) {
        for (int x = left; x < left + kCoarseBlock; ++x) {
            const Direction d = weights.grid.At(x, y);
            const double b[3] = {Dot(d, normals.n[0]), Dot(d, normals.n[1]), Dot(d, normals.n[2])};
            const double sum = b[0] + b[1] + b[2];
            const double margin = kInsideMargin * sum;
            if (!(sum > 0.0 && b[0] > margin && b[1] > margin && b[2] > margin)) continue;
            double e = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double shown = (b[0] * colours[t.v[0]].c[c] + b[1] * colours[t.v[1]].c[c] +
                                      b[2] * colours[t.v[2]].c[c]) /
                                     sum;
                const double diff = Held(image, x, y, c) - shown;
                e += diff * diff;
            }
            const double weighted = e * weights.At(PixelGrid::Key(x, y));
            if (weighted > worst) {
                worst = weighted;
                column = x;
                row = y;
            }
        }
    }
    return worst >= 0.0;
}

// Asks for the image's rows of a block, which WorstOfBlock reads: the
// image (24 MB at 4096) is mostly out of cache. (Inlined first, as above.)
[[gnu::always_inline]] inline void PrefetchBlock(const HeldBytes& image, std::uint32_t block) {
    const int left = PixelGrid::Column(block) * kCoarseBlock;
    const int top = PixelGrid::Row(block) * kCoarseBlock;
    for (int y = top; y < top + kCoarseBlock; ++y) {
        __builtin_prefetch(image.At(left, y));
        __builtin_prefetch(image.At(left + kCoarseBlock, y) - 1);
    }
}

class Refinement {
public:
    Refinement(Triangulation& m, const Weights& weights, unsigned threads)
        : m_(m), weights_(&weights), threads_(threads) {}

    // The pixels the triangles hold from now on are of this grid.
    void Use(const Weights& weights) { weights_ = &weights; }

    // Keeps the Lawson flips to triangles of owner me (and their
    // neighbours), for a region of a round that others work on beside it:
    // a flip that would reach another's triangle is left out and listed.
    void Confine(const std::vector<std::uint16_t>* owner, std::uint16_t me) {
        owner_ = owner;
        me_ = me;
    }

    // Adds direction p, inside triangle t, as a new last vertex; the
    // triangles changed are listed in Touched().
    void Insert(std::uint32_t t, Direction p) {
        const std::uint32_t point = static_cast<std::uint32_t>(m_.points.size());
        const std::uint32_t t1 = static_cast<std::uint32_t>(m_.tris.size());
        m_.points.emplace_back();
        m_.tris.resize(m_.tris.size() + 2);
        m_.pixels.resize(m_.pixels.size() + 2);
        InsertAt(t, p, point, t1);
    }

    // Insert, into slots made before: vertex point, triangles t1 and t1 + 1.
    void InsertAt(std::uint32_t t, Direction p, std::uint32_t point, std::uint32_t t1) {
        touched_.clear();
        m_.points[point] = p;
        const Tri old = m_.tris[t];
        const std::uint32_t a = old.v[0], b = old.v[1], c = old.v[2];
        const std::uint32_t t2 = t1 + 1;
        m_.tris[t] = {{point, a, b}, {old.n[2], t1, t2}};
        m_.tris[t1] = {{point, b, c}, {old.n[0], t2, t}};
        m_.tris[t2] = {{point, c, a}, {old.n[1], t, t1}};
        ReplaceNeighbour(m_, old.n[0], t, t1);
        ReplaceNeighbour(m_, old.n[1], t, t2);

        std::vector<Pixel> pool;
        pool.swap(m_.pixels[t]);
        PrefetchPixels(pool, kPrefetchLines);
        const Direction pa = Cross(p, m_.points[a]);
        const Direction pb = Cross(p, m_.points[b]);
        const Direction pc = Cross(p, m_.points[c]);
        // counted first, so that each list is allocated at its size (the
        // counts in locals: in memory each step waited on the one before)
        sides_.resize(pool.size());
        const auto find = [&](std::size_t begin, std::size_t end) {
            const DirectionTable table(weights_->grid);
            const Direction ea = pa, eb = pb, ec = pc;
            std::uint8_t* out = sides_.data();
            const Pixel* from = pool.data();
            std::size_t ones = 0, twos = 0;
            // without a branch (a pixel's side is a guess): 0 where in0,
            // else 1 where in1, else 2
            const auto side = [](double sa, double sb, double sc) {
                const int in0 = (sa >= 0.0) & (sb < 0.0);
                const int in1 = (sb >= 0.0) & (sc < 0.0);
                return static_cast<std::uint8_t>((1 - in0) * (2 - in1));
            };
            std::size_t i = begin;
            // two pixels at a time, a lane each
            for (; i + 1 < end; i += 2) {
                Lanes sine;
                const DirectionLanes d = table.AtBoth(from[i].key, from[i + 1].key, sine);
                const Lanes sa = DotLanes(d, ea), sb = DotLanes(d, eb), sc = DotLanes(d, ec);
                const std::uint8_t s0 = side(sa[0], sb[0], sc[0]);
                const std::uint8_t s1 = side(sa[1], sb[1], sc[1]);
                out[i] = s0;
                out[i + 1] = s1;
                ones += (s0 & 1) + (s1 & 1);
                twos += (s0 >> 1) + (s1 >> 1);
            }
            if (i < end) {
                const Direction d = table.At(from[i].key);
                const std::uint8_t s0 = side(Dot(d, ea), Dot(d, eb), Dot(d, ec));
                out[i] = s0;
                ones += s0 & 1;
                twos += s0 >> 1;
            }
            return std::array<std::size_t, 2>{ones, twos};
        };
        std::size_t counts[3] = {};
        if (platform::PartCount(threads_, pool.size(), kSidesPerPart) == 1) {
            const std::array<std::size_t, 2> found = find(0, pool.size());
            counts[1] = found[0];
            counts[2] = found[1];
        } else {
            platform::ParallelFor(
                threads_, pool.size(), kSidesPerPart,
                [&](unsigned, std::size_t begin, std::size_t end) { find(begin, end); });
            for (const std::uint8_t side : sides_) counts[side] += 1;
        }
        counts[0] = pool.size() - counts[1] - counts[2];
        m_.pixels[t].resize(counts[0]);
        m_.pixels[t1].resize(counts[1]);
        m_.pixels[t2].resize(counts[2]);
        // the three places in registers (in an array they went through memory)
        Pixel* to0 = m_.pixels[t].data();
        Pixel* to1 = m_.pixels[t1].data();
        Pixel* to2 = m_.pixels[t2].data();
        const std::uint8_t* side = sides_.data();
        for (const Pixel& px : pool) {
            const std::uint8_t s = *side++;
            *(s == 0 ? to0 : s == 1 ? to1 : to2) = px;
            to0 += s == 0;
            to1 += s == 1;
            to2 += s == 2;
        }
        Touch(t);
        Touch(t1);
        Touch(t2);
        stack_ = {t, t1, t2};
        Legalise();
    }

    const std::vector<std::uint32_t>& Touched() const { return touched_; }

    // The flips left out by a confined run: a triangle, and its corner the
    // edge across from which was not tested.
    std::vector<std::array<std::uint32_t, 2>>& LeftOutEdges() { return leftOutEdges_; }

    // The Lawson flips from triangle t away from its corner p, as after an
    // insertion of p; the triangles changed are listed in Touched().
    void LegaliseFrom(std::uint32_t t, std::uint32_t p) {
        touched_.clear();
        Tri& tri = m_.tris[t];
        int i = 0;
        while (i < 3 && tri.v[i] != p) ++i;
        if (i == 3) return;
        if (i != 0) {
            const Tri old = tri;
            for (int j = 0; j < 3; ++j) {
                tri.v[j] = old.v[(j + i) % 3];
                tri.n[j] = old.n[(j + i) % 3];
            }
        }
        stack_ = {t};
        Legalise();
    }

private:
    void Touch(std::uint32_t t) {
        if (std::find(touched_.begin(), touched_.end(), t) == touched_.end()) touched_.push_back(t);
    }

    // Lawson flips away from the new point, which sits at v[0] of every
    // triangle on the stack.
    void Legalise() {
        while (!stack_.empty()) {
            const std::uint32_t t = stack_.back();
            stack_.pop_back();
            const std::uint32_t u = m_.tris[t].n[0];
            // (a left-out flip tested again can face another's triangle)
            if (owner_ != nullptr && (*owner_)[u] != me_) {
                leftOutEdges_.push_back({t, m_.tris[t].v[0]});
                continue;
            }
            // where u's list lies, asked for while the test waits on u: its
            // lines are then asked for as soon as a flip shares them out
            __builtin_prefetch(&m_.pixels[u]);
            int k = 0;
            while (k < 3 && m_.tris[u].n[k] != t) ++k;
            if (k == 3) continue;
            const std::uint32_t p = m_.tris[t].v[0], x = m_.tris[t].v[1], y = m_.tris[t].v[2];
            const std::uint32_t q = m_.tris[u].v[k];
            const Direction P = m_.points[p], X = m_.points[x], Y = m_.points[y], Q = m_.points[q];
            // q beyond the plane of p, x, y: inside their circle on the sphere
            if (!(Dot(Cross(X - P, Y - P), Q - P) > 0.0)) continue;
            if (!(Det(P, X, Q) > 0.0 && Det(P, Q, Y) > 0.0)) continue;
            // The flip rewrites the links of t's neighbour across from x and
            // of u's along x-q, and tests next the edges to u's neighbours
            // along x-q and q-y. (Beside a new point t's neighbours are the
            // region's own; beside a left-out flip tested again, maybe not.)
            if (owner_ != nullptr &&
                ((*owner_)[m_.tris[t].n[1]] != me_ || (*owner_)[m_.tris[u].n[(k + 1) % 3]] != me_ ||
                 (*owner_)[m_.tris[u].n[(k + 2) % 3]] != me_)) {
                leftOutEdges_.push_back({t, p});
                continue;
            }
            FlipEdge(m_, weights_->grid, t, 0, sides_, threads_);
            Touch(t);
            Touch(u);
            stack_.push_back(t);
            stack_.push_back(u);
        }
    }

    Triangulation& m_;
    const Weights* weights_;
    std::vector<std::uint32_t> touched_;
    std::vector<std::uint32_t> stack_;
    std::vector<std::uint8_t> sides_;
    unsigned threads_;
    const std::vector<std::uint16_t>* owner_ = nullptr;
    std::uint16_t me_ = 0;
    std::vector<std::array<std::uint32_t, 2>> leftOutEdges_;
};

std::size_t SampleStride(std::size_t pixels) {
    return std::max<std::size_t>(1, (pixels + kFlipSamples - 1) / kFlipSamples);
}

// Each triangle's flip sample (the pixels SampleStride picks, in their
// order) in one contiguous store, kFlipSamples slots a triangle: an edge's
// weighing reads its two triangles' samples there, four lines each, instead
// of a line for every sample anywhere in the heap.
struct alignas(64) SampledPixels {
    Pixel at[kFlipSamples];
};
struct FlipSamples {
    struct Shape {
        std::uint32_t count = 0;
        std::uint32_t stride = 1;
    };
    // left unset until each triangle's sample is kept on the threads: zeroed
    // first, on one thread, they took as long as the sampling on four
    std::unique_ptr<SampledPixels[]> pixels;
    std::vector<Shape> shape;

    void Resize(std::size_t triangles) {
        pixels.reset(new SampledPixels[triangles]);
        shape.resize(triangles);
    }
    // Takes triangle ti's sample from its list.
    void Keep(const std::vector<Pixel>& list, std::uint32_t ti) {
        const std::size_t stride = SampleStride(list.size());
        Pixel* to = pixels[ti].at;
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < list.size(); i += stride) to[count++] = list[i];
        shape[ti] = {count, static_cast<std::uint32_t>(stride)};
    }
};

// A triangle's sums over its sample as kept in samples, scaled to the whole.
TriangleSums SumSample(const Triangulation& m, std::uint32_t ti, const Weights& weights,
                       const FlipSamples& samples) {
    const Tri& t = m.tris[ti];
    const SideNormals normals(m, t.v[0], t.v[1], t.v[2]);
    const Pixel* pixels = samples.pixels[ti].at;
    const FlipSamples::Shape shape = samples.shape[ti];
    const double scale = static_cast<double>(shape.stride);
    PixelSums sums;
    for (std::uint32_t k = 0; k < shape.count; ++k)
        sums.Add(normals, pixels[k], weights.grid.At(pixels[k].key), weights, scale);
    TriangleSums out{};
    sums.AddTo(out);
    MirrorLocal(out);
    return out;
}

// Takes triangle ti's sample into samples and returns its sums.
TriangleSums SampleTriangle(const Triangulation& m, std::uint32_t ti, const Weights& weights,
                            FlipSamples& samples) {
    samples.Keep(m.pixels[ti], ti);
    return SumSample(m, ti, weights, samples);
}

// What the flips know of the mesh: each triangle's sampled sums, and for each
// edge weighed (keyed triangle * 3 + slot from its lower-numbered triangle)
// the sums of the two triangles its flip would make over the same samples,
// held in a list with a free list, so that only the edges of the mesh take
// memory, not every slot. Neither
// depends on the colours, so after a fit of the colours every edge is weighed
// again from them; a flip makes those of the triangles it changes stale.
// The gain is the error of the two triangles now less that of the two the
// flip makes, a quadratic form of the colours of the four corners p, x, y
// and q (0 to 3): its squares, linear and quadratic terms are kept.
struct FlipState {
    SumsList sampled;  // set where sampled
    FlipSamples samples;
    // set whole by WeighTurn before it is read
    struct Turned {
        double quadratic[10];  // 00, 01, 02, 03, 11, 12, 13, 22, 23, 33; off the diagonal twice
        double linear[4][3];
        double squares[3];
        bool blocked;  // the flip would fold the mesh
    };
    std::vector<std::uint32_t> slot;  // by key: its place in forms, or kNone
    // left unset when a place is made: zeroed then, the forms of the first
    // pass (23 MB at 75,000 faces) had their pages touched on one thread
    std::vector<Turned, LeftUnset<Turned>> forms;
    // by place: whether its form is weighed (apart from the forms, so that
    // handing out a place touches no form, which lies anywhere in memory)
    std::vector<std::uint8_t> weighed;
    std::vector<std::uint32_t> spare;  // places in forms free again

    // The place of the form of the edge of this key, a place made for it (to
    // be weighed) if it has none.
    std::uint32_t Hold(std::uint32_t key) {
        if (slot[key] == kNone) {
            if (spare.empty()) {
                slot[key] = static_cast<std::uint32_t>(forms.size());
                forms.emplace_back();
                weighed.push_back(0);
            } else {
                slot[key] = spare.back();
                spare.pop_back();
                weighed[slot[key]] = 0;
            }
        }
        return slot[key];
    }
    void Forget(std::uint32_t key) {
        if (slot[key] == kNone) return;
        spare.push_back(slot[key]);
        slot[key] = kNone;
    }
};

constexpr int kPairSlot[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};

// Adds sign times one triangle's error form to the flip's, its corners being
// the flip's corners at[0], at[1] and at[2].
void AddForm(FlipState::Turned& f, const TriangleSums& s, const int (&at)[3], double sign) {
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            const double twice = i == j ? 1.0 : 2.0;
            f.quadratic[kPairSlot[at[i]][at[j]]] += sign * twice * s.local[i][j];
        }
        for (int c = 0; c < 3; ++c) f.linear[at[i]][c] += sign * s.right[i][c];
    }
    for (int c = 0; c < 3; ++c) f.squares[c] += sign * s.squares[c];
}

// The edge opposite m.tris[t].v[e] as the triangle across names it.
std::uint32_t FarKey(const Triangulation& m, std::uint32_t t, std::uint32_t e) {
    const std::uint32_t u = m.tris[t].n[e];
    std::uint32_t k = 0;
    while (m.tris[u].n[k] != t) ++k;
    return u * 3 + k;
}

std::uint32_t EdgeKey(const Triangulation& m, std::uint32_t t, std::uint32_t e) {
    return m.tris[t].n[e] > t ? t * 3 + e : FarKey(m, t, e);
}

// The two triangles the flip of the edge opposite m.tris[t].v[e] would make,
// their pixels shared out as FlipEdge shares them and sampled as their
// present triangles are.
void WeighTurn(const Triangulation& m, std::uint32_t t, int e, const Weights& weights,
               const SumsList& sampled, const FlipSamples& samples, FlipState::Turned& out) {
    const Tri& tri = m.tris[t];
    const std::uint32_t u = tri.n[e];
    const Tri& other = m.tris[u];
    int k = 0;
    while (other.n[k] != t) ++k;
    const std::uint32_t p = tri.v[e], x = tri.v[(e + 1) % 3], y = tri.v[(e + 2) % 3];
    const std::uint32_t q = other.v[k];
    const Direction P = m.points[p], X = m.points[x], Y = m.points[y], Q = m.points[q];
    out = {};
    // Each new corner stands clear of the diagonal by a share of a pixel:
    // nearer, as corners along one column or on the equator can be, the
    // rounding of the written positions could turn the triangle over.
    const double pixelAngle = 6.283185307179586 / weights.grid.width;
    const double clearance = kFlipClearance * pixelAngle * Length(Cross(P, Q));
    if (!(Det(P, X, Q) > clearance && Det(P, Q, Y) > clearance)) {
        out.blocked = true;
        return;
    }
    const SideNormals leftNormals(m, p, x, q);
    const SideNormals rightNormals(m, p, q, y);
    const Direction diagonal = Cross(P, Q);
    TriangleSums leftSums{};
    TriangleSums rightSums{};
    for (const std::uint32_t side : {t, u}) {
        const Pixel* pixels = samples.pixels[side].at;
        const FlipSamples::Shape shape = samples.shape[side];
        const double scale = static_cast<double>(shape.stride);
        // the samples parted by side first, then each side summed in their
        // order: one side's sums at a time stay in registers, and no branch
        // guesses the side (the directions as plain doubles: an array of
        // Direction would be zeroed first, every time)
        double atX[kFlipSamples], atY[kFlipSamples], atZ[kFlipSamples];
        std::uint32_t leftOf[kFlipSamples];
        std::uint32_t rightOf[kFlipSamples];
        std::size_t lefts = 0, rights = 0, count = 0;
        for (; count < shape.count; ++count) {
            const Direction d = weights.grid.At(pixels[count].key);
            atX[count] = d.x;
            atY[count] = d.y;
            atZ[count] = d.z;
            const bool isLeft = Dot(d, diagonal) <= 0.0;
            leftOf[lefts] = static_cast<std::uint32_t>(count);
            rightOf[rights] = static_cast<std::uint32_t>(count);
            lefts += isLeft ? 1 : 0;
            rights += isLeft ? 0 : 1;
        }
        const auto at = [&](std::uint32_t i) { return Direction{atX[i], atY[i], atZ[i]}; };
        PixelSums left;
        for (std::size_t j = 0; j < lefts; ++j)
            left.Add(leftNormals, pixels[leftOf[j]], at(leftOf[j]), weights, scale);
        left.AddTo(leftSums);
        PixelSums right;
        for (std::size_t j = 0; j < rights; ++j)
            right.Add(rightNormals, pixels[rightOf[j]], at(rightOf[j]), weights, scale);
        right.AddTo(rightSums);
    }
    // the corners as 0 to 3: p, x, y, q
    const auto corner = [&](std::uint32_t v) { return v == p ? 0 : v == x ? 1 : v == y ? 2 : 3; };
    const int before[3] = {corner(tri.v[0]), corner(tri.v[1]), corner(tri.v[2])};
    const int across[3] = {corner(other.v[0]), corner(other.v[1]), corner(other.v[2])};
    AddForm(out, sampled[t], before, 1.0);
    AddForm(out, sampled[u], across, 1.0);
    AddForm(out, leftSums, {0, 1, 3}, -1.0);
    AddForm(out, rightSums, {0, 3, 2}, -1.0);
}

// How much the error falls, on the samples, when the edge opposite
// m.tris[t].v[e] is flipped; below zero when the flip would fold the mesh or
// adds error.
double FlipGain(const Triangulation& m, std::uint32_t t, int e, const Weights& weights,
                const std::vector<Colour3>& colours, FlipState& state, std::uint32_t place) {
    FlipState::Turned& turned = state.forms[place];
    if (state.weighed[place] == 0) {
        WeighTurn(m, t, e, weights, state.sampled, state.samples, turned);
        state.weighed[place] = 1;
    }
    if (turned.blocked) return -1.0;
    const Tri& tri = m.tris[t];
    const Tri& other = m.tris[tri.n[e]];
    int k = 0;
    while (other.n[k] != t) ++k;
    const Colour3* c[4] = {&colours[tri.v[e]], &colours[tri.v[(e + 1) % 3]],
                           &colours[tri.v[(e + 2) % 3]], &colours[other.v[k]]};
    double gain = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        double g = turned.squares[ch];
        for (int a = 0; a < 4; ++a) {
            const double ca = c[a]->c[ch];
            g -= 2.0 * ca * turned.linear[a][ch];
            for (int b = a; b < 4; ++b) g += turned.quadratic[kPairSlot[a][b]] * ca * c[b]->c[ch];
        }
        gain += g;
    }
    return gain;
}

// Whether fit.takesFlipped takes both triangles the flip of edge (triangle
// * 3 + slot) makes.
bool TakesFlip(const Triangulation& m, std::uint32_t edge, const MeshFit& fit) {
    const Tri& tri = m.tris[edge / 3];
    const std::uint32_t e = edge % 3;
    const Tri& other = m.tris[tri.n[e]];
    int k = 0;
    while (other.n[k] != edge / 3) ++k;
    const Direction p = m.points[tri.v[e]], x = m.points[tri.v[(e + 1) % 3]];
    const Direction y = m.points[tri.v[(e + 2) % 3]], q = m.points[other.v[k]];
    // turned as SphereMesh's triangles are, the reverse of these
    return fit.takesFlipped({p, q, x}) && fit.takesFlipped({p, y, q});
}

// Data-dependent flips: every edge whose other diagonal shows the pixels
// better is flipped, the best first and none beside a triangle already
// changed in the round, so each flip's gain holds as measured. The next
// round weighs only the edges of the triangles just changed, until few
// change. The gains are measured in parallel and applied in one order, so the
// mesh is the same for any count of threads. The sums of gathered are
// current on entry; the triangles flipped are listed stale. A flip whose
// triangles takesFlipped (when set) refuses is not made.
void FlipWhereItPays(Triangulation& m, const Weights& weights, const std::vector<Colour3>& colours,
                     GatheredSums& gathered, FlipState& state, unsigned threads,
                     const MeshFit& fit) {
    struct Candidate {
        double gain;
        std::uint32_t edge;  // triangle * 3 + slot, from the lower-numbered triangle
    };
    const std::size_t triCount = m.tris.size();
    if (state.sampled.size() != triCount) {
        state.sampled.resize(triCount);
        state.samples.Resize(triCount);
        state.slot.assign(triCount * 3, kNone);
        // a place for every edge of the closed mesh at once: grown by steps,
        // the list was copied at every step, on one thread
        state.forms.reserve(triCount * 3 / 2);
        state.weighed.reserve(triCount * 3 / 2);
        ParallelDealt(threads, triCount, 1024, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                // the lists lie anywhere in the heap: the start of one a few
                // ahead asked for early
                if (t + 4 < end) PrefetchBytes(m.pixels[t + 4].data(), 128);
                const std::uint32_t ti = static_cast<std::uint32_t>(t);
                state.samples.Keep(m.pixels[t], ti);
                // a triangle of few pixels is sampled whole: its sums are gathered
                state.sampled[t] = state.samples.shape[t].stride == 1
                                       ? gathered.sums[t]
                                       : SumSample(m, ti, weights, state.samples);
            }
        });
    }
    std::vector<std::uint32_t> changed(triCount, 0);
    std::vector<std::uint32_t> edges;
    std::vector<std::uint32_t> touched;
    std::vector<Candidate> candidates;
    // by part, each on lines of its own: the parts add to them side by side
    struct alignas(64) Found {
        std::vector<Candidate> list;
    };
    std::vector<Found> found;
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> farKeys;
    std::vector<std::array<std::vector<Pixel>, 2>> oldLists;
    std::vector<std::uint8_t> marked(triCount * 3, 0);
    std::uint32_t round = 0;
    for (std::uint32_t t = 0; t < triCount; ++t) {
        for (std::uint32_t e = 0; e < 3; ++e) {
            if (m.tris[t].n[e] > t) edges.push_back(t * 3 + e);
        }
    }
    for (int pass = 0; pass < kFlipRounds && !edges.empty(); ++pass) {
        ++round;
        // the places of the forms made before the threads share them out
        places.resize(edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) places[i] = state.Hold(edges[i]);
        // An edge's weighing waits mostly on memory: its edges go by the
        // lower-numbered triangle, in order, but the triangle across and the
        // edge's form are anywhere, so those are asked for a few edges ahead,
        // then the corners' colours, and the corners, samples and sums of
        // both triangles where the form is to be weighed.
        constexpr std::size_t kFar = 8, kNear = 4;
        const auto across = [&](std::size_t i) { return m.tris[edges[i] / 3].n[edges[i] % 3]; };
        const auto byGain = [](const Candidate& x, const Candidate& y) {
            if (x.gain != y.gain) return x.gain > y.gain;
            return x.edge < y.edge;
        };
        // Each part keeps its edges that gain and sorts them; merged after,
        // they are in the one order a sort of all gives (no two alike).
        const auto weigh = [&](std::vector<Candidate>& gaining, std::size_t begin,
                               std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                if (i + kFar < end) {
                    __builtin_prefetch(&m.tris[across(i + kFar)]);
                    PrefetchBytes(&state.forms[places[i + kFar]], sizeof(FlipState::Turned));
                }
                if (i + kNear < end) {
                    const bool weighs = state.weighed[places[i + kNear]] == 0;
                    for (const std::uint32_t side : {edges[i + kNear] / 3, across(i + kNear)}) {
                        for (const std::uint32_t v : m.tris[side].v) {
                            if (weighs) __builtin_prefetch(&m.points[v]);
                            __builtin_prefetch(&colours[v]);
                        }
                        if (!weighs) continue;
                        PrefetchBytes(&state.samples.pixels[side], sizeof(SampledPixels));
                        __builtin_prefetch(&state.samples.shape[side]);
                        PrefetchBytes(&state.sampled[side], sizeof(TriangleSums));
                    }
                }
                const double gain = FlipGain(m, edges[i] / 3, static_cast<int>(edges[i] % 3),
                                             weights, colours, state, places[i]);
                if (gain > 0.0) gaining.push_back({gain, edges[i]});
            }
        };
        // dealt out in chunks, as ParallelDealt deals them
        const unsigned parts = platform::PartCount(threads, edges.size(), 1024);
        found.resize(parts);
        platform::ParallelFor(parts, parts, 1, [&](unsigned part, std::size_t, std::size_t) {
            std::vector<Candidate>& gaining = found[part].list;
            gaining.clear();
            ForDealtChunks(part, parts, edges.size(),
                           [&](std::size_t begin, std::size_t end) { weigh(gaining, begin, end); });
            std::sort(gaining.begin(), gaining.end(), byGain);
        });
        // merged in pairs, then pairs of those
        while (found.size() > 1) {
            std::vector<Found> merged((found.size() + 1) / 2);
            platform::ParallelFor(threads, merged.size(), 1,
                                  [&](unsigned, std::size_t begin, std::size_t end) {
                                      for (std::size_t p = begin; p < end; ++p) {
                                          if (2 * p + 1 == found.size()) {
                                              merged[p].list = std::move(found[2 * p].list);
                                              continue;
                                          }
                                          const std::vector<Candidate>& x = found[2 * p].list;
                                          const std::vector<Candidate>& y = found[2 * p + 1].list;
                                          merged[p].list.resize(x.size() + y.size());
                                          std::merge(x.begin(), x.end(), y.begin(), y.end(),
                                                     merged[p].list.begin(), byGain);
                                      }
                                  });
            found = std::move(merged);
        }
        candidates.clear();
        if (!found.empty()) candidates.swap(found[0].list);
        // (a caller's test of the flips, on this thread, keeps the order)
        if (fit.takesFlipped) {
            std::erase_if(candidates,
                          [&](const Candidate& c) { return !TakesFlip(m, c.edge, fit); });
        }
        touched.clear();
        for (const Candidate& c : candidates) {
            const std::uint32_t t = c.edge / 3;
            const int e = static_cast<int>(c.edge % 3);
            const std::uint32_t u = m.tris[t].n[e];
            if (changed[t] == round || changed[u] == round) continue;
            TurnEdge(m, t, e);
            changed[t] = round;
            changed[u] = round;
            touched.push_back(t);
            touched.push_back(u);
        }
        // Which flips are taken depends only on the links, turned above in
        // order; the flips hold pairs of triangles apart, so their pixels
        // are shared out, and the new triangles sampled, side by side. The
        // old lists are freed after, on this thread: freed on the threads,
        // into the heaps they came from, the threads waited on each other's
        // locks, and took as long as one.
        oldLists.resize(touched.size() / 2);
        // a flip's samples and sums, asked for before they are written
        const auto askForFlip = [&](std::size_t i) {
            for (const std::uint32_t t : {touched[2 * i], touched[2 * i + 1]}) {
                PrefetchBytes(&state.samples.pixels[t], sizeof(SampledPixels), true);
                PrefetchBytes(&state.sampled[t], sizeof(TriangleSums), true);
            }
        };
        // On one thread they are freed at once instead, while in cache,
        // and the next flip's lists take their memory while it still is.
        const bool alone = platform::PartCount(threads, touched.size() / 2, kFlipsPerPart) == 1;
        keys.resize(touched.size() * 3);
        farKeys.resize(touched.size() * 3);
        ParallelDealt(threads, touched.size() / 2, kFlipsPerPart,
                      [&](std::size_t begin, std::size_t end) {
                          std::vector<std::uint8_t> sides;
                          for (std::size_t i = begin; i < end; ++i) {
                              const std::uint32_t t = touched[2 * i];
                              const std::uint32_t u = touched[2 * i + 1];
                              if (i + 1 < end) askForFlip(i + 1);
                              ShareOutTurned(m, weights.grid, t, u, sides, 1, oldLists[i]);
                              if (alone) oldLists[i] = {};
                              state.sampled[t] = SampleTriangle(m, t, weights, state.samples);
                              state.sampled[u] = SampleTriangle(m, u, weights, state.samples);
                              // the names of their edges, for the next round's (below)
                              for (std::size_t k = 2 * i; k < 2 * i + 2; ++k) {
                                  for (std::uint32_t e = 0; e < 3; ++e) {
                                      keys[k * 3 + e] = EdgeKey(m, touched[k], e);
                                      farKeys[k * 3 + e] = FarKey(m, touched[k], e);
                                  }
                              }
                          }
                      });
        for (std::size_t i = 0; i < oldLists.size(); ++i) {
            if (i + kFreeAhead < oldLists.size()) {
                for (const std::vector<Pixel>& list : oldLists[i + kFreeAhead])
                    PrefetchForFree(list);
            }
            oldLists[i] = {};
        }
        oldLists.clear();
        gathered.stale.insert(gathered.stale.end(), touched.begin(), touched.end());
        // the edges of the changed triangles, each once, weighed again
        for (const std::uint32_t t : touched) {
            for (std::uint32_t e = 0; e < 3; ++e) state.Forget(t * 3 + e);
        }
        // and the names the triangles across give them, which a flip can
        // leave held (a neighbour of a higher number than the triangle it
        // now meets): held, their places were never free again, and the
        // list of forms outgrew its room and was copied, on one thread (the
        // names found as the flips were shared out)
        for (const std::uint32_t key : farKeys) state.Forget(key);
        // in key order, as a sort would give them, by marks: a pass over the
        // marks costs less than sorting the keys
        for (const std::uint32_t key : keys) marked[key] = 1;
        edges.clear();
        for (std::uint32_t key = 0; key < marked.size(); ++key) {
            if (marked[key] == 0) continue;
            marked[key] = 0;
            edges.push_back(key);
        }
        for (const std::uint32_t key : edges) state.Forget(key);
        if (touched.size() / 2 * kFlipsWorthARound < triCount) break;
    }
}

struct QueueEntry {
    double priority = 0.0;
    std::uint32_t tri = 0;
    std::uint32_t stamp = 0;
};
struct QueueOrder {
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.tri > b.tri;
    }
};

// The refinement's queue, a heap of four children a node: a binary heap's
// pops walked twice as many levels, each a line of memory far from the last
// (it holds an entry for every judging of a triangle, most of them stale by
// the time they come up). It pops in QueueOrder as std::priority_queue
// does; the order of entries of one key (one triangle's, all but the newest
// stale) does not matter.
class CandidateQueue {
public:
    bool empty() const { return heap_.empty(); }
    const QueueEntry& top() const { return heap_.front(); }
    void clear() { heap_.clear(); }
    // Every entry of entries at once, in linear time (the same pops as
    // pushing them in turn).
    void assign(std::vector<QueueEntry>&& entries) {
        heap_ = std::move(entries);
        if (heap_.size() < 2) return;
        for (std::size_t at = (heap_.size() - 2) / kChildren + 1; at-- > 0;)
            SiftDown(at, heap_[at]);
    }
    void push(const QueueEntry& entry) {
        std::size_t at = heap_.size();
        heap_.push_back(entry);
        while (at > 0) {
            const std::size_t parent = (at - 1) / kChildren;
            if (!less_(heap_[parent], entry)) break;
            heap_[at] = heap_[parent];
            at = parent;
        }
        heap_[at] = entry;
    }
    void pop() {
        const QueueEntry last = heap_.back();
        heap_.pop_back();
        if (heap_.empty()) return;
        SiftDown(0, last);
    }

private:
    // entry into the place at, moved down below its larger children
    void SiftDown(std::size_t at, const QueueEntry entry) {
        const std::size_t size = heap_.size();
        while (true) {
            const std::size_t first = at * kChildren + 1;
            if (first >= size) break;
            std::size_t best = first;
            const std::size_t end = std::min(size, first + kChildren);
            for (std::size_t c = first + 1; c < end; ++c) {
                if (less_(heap_[best], heap_[c])) best = c;
            }
            if (!less_(entry, heap_[best])) break;
            heap_[at] = heap_[best];
            at = best;
        }
        heap_[at] = entry;
    }

    static constexpr std::size_t kChildren = 4;
    std::vector<QueueEntry> heap_;
    QueueOrder less_;
};

std::size_t EvenBudget(std::size_t faces) {
    return std::max(kCoarseFaces, faces & ~std::size_t{1});
}

// The refinement in rounds: every triangle is given a region by where its
// centroid points (a cell of a grid of longitude and height, shifted from
// round to round so that no border stays), and the regions run the greedy
// loop side by side, each on its own triangles, while its best is at least
// kRoundShare of the round's best. A region splits a triangle only if its
// neighbours and theirs are its own, and leaves out a flip that would reach
// another's (tested again in the next round), so regions never meet and the
// mesh does not depend on the threads.
constexpr int kRegionColumns = 16;
constexpr int kRegionRows = 8;
constexpr std::size_t kRegions = static_cast<std::size_t>(kRegionColumns) * kRegionRows;
// Fewer regions while the triangles are few: at least this many a region
// (a region of a few triangles has none whose neighbours are all its own).
constexpr std::size_t kTrianglesPerRegion = 32;
constexpr double kRoundShare = 0.5;
// Rounds of fewer insertions than this are not worth their passes: a stretch
// of at most kStretch runs one by one on the candidates above the round's
// threshold instead (the first hundreds of faces, a triangle no region can
// take); the last insertions before the switch to the pixels and the budget
// run one by one on every candidate.
constexpr std::size_t kFewestInRound = 64;
constexpr std::size_t kStretch = 64;
// A region inserts at most this many times its entries above the round's
// threshold at the start (slots are made for them ahead).
constexpr std::size_t kRegionGrowth = 4;

// Where direction (x, y) lies around the axis, from 0 to 4, by a rule of
// divisions alone (the same bits everywhere, unlike atan2).
double TurnOf(double x, double y) {
    if (x == 0.0 && y == 0.0) return 0.0;
    if (y >= 0.0) return x >= 0.0 ? y / (x + y) : 1.0 - x / (y - x);
    return x < 0.0 ? 2.0 - y / (-x - y) : 3.0 + x / (x - y);
}

// The grid of the regions for this many triangles: columns, rows.
std::array<int, 2> RegionGrid(std::size_t triangles) {
    int columns = kRegionColumns, rows = kRegionRows;
    while (columns * rows > 8 &&
           static_cast<std::size_t>(columns * rows) * kTrianglesPerRegion > triangles) {
        if (columns > rows * 2) columns /= 2;
        else
            rows /= 2;
    }
    return {columns, rows};
}

// Where a triangle's centroid points: its turn around the axis (TurnOf) and
// its height, kept from its judging to the rounds.
struct Place {
    double turn = 0.0;
    double z = 0.0;
};

Place PlaceOf(const Triangulation& m, std::uint32_t t) {
    const Tri& tri = m.tris[t];
    const Direction c = m.points[tri.v[0]] + m.points[tri.v[1]] + m.points[tri.v[2]];
    const double length = std::sqrt(Dot(c, c));
    return {TurnOf(c.x, c.y), length > 0.0 ? c.z / length : 0.0};
}

// The region of a triangle at place in round round, on a grid of columns x rows.
std::uint16_t RegionOf(const Place& place, std::size_t round, int columns, int rows) {
    const double columnShift = static_cast<double>(round * 5 % 8) / 8.0;
    const double rowShift = static_cast<double>(round * 3 % 8) / 8.0;
    const int column = static_cast<int>(place.turn * (columns / 4.0) + columnShift) % columns;
    const int row = static_cast<int>((place.z + 1.0) * (rows / 2.0) + rowShift) % rows;
    return static_cast<std::uint16_t>(row * columns + column);
}

// ---------------------------------------------------------------------------
// Bad-point replacement: the vertices whose removal costs least are taken
// out, and as many put in where the error is largest, for a few rounds while
// the error falls. The face budget stays exact; the octahedron's six start
// vertices stay, since the outputs lay out the poles and the seam by them.

// The start vertices, never removed.
constexpr std::uint32_t kFixedVertices = 6;
// A vertex of more neighbours than this is left where it is.
constexpr std::size_t kMostRemovalDegree = 12;
// A removal is weighed on an even sample of at most this many pixels of
// each triangle of the vertex's star.
constexpr std::size_t kRemovalSamples = 8;
// Each round replaces this share of the vertices (one in kReplaceShare), for
// at most kReplaceRounds rounds, or until a round lowers the error by less
// than one part in kReplacePays.
constexpr std::size_t kReplaceShare = 50;
constexpr int kReplaceRounds = 4;
constexpr double kReplacePays = 1e-3;

// The squared error of a triangle of these sums at the colours of its corners.
double FormError(const TriangleSums& s, const Colour3& a, const Colour3& b, const Colour3& c) {
    const Colour3* at[3] = {&a, &b, &c};
    double error = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        double e = s.squares[ch];
        for (int i = 0; i < 3; ++i) {
            const double ci = at[i]->c[ch];
            e -= 2.0 * s.right[i][ch] * ci;
            for (int j = 0; j < 3; ++j) e += s.local[i][j] * ci * at[j]->c[ch];
        }
        error += e;
    }
    return error;
}

double TriangleFormError(const Triangulation& m, const GatheredSums& sums,
                         const std::vector<Colour3>& colours, std::uint32_t t) {
    const Tri& tri = m.tris[t];
    return FormError(sums.sums[t], colours[tri.v[0]], colours[tri.v[1]], colours[tri.v[2]]);
}

// A vertex's neighbours counter-clockwise, and the triangles between them:
// star[j] holds the vertex, ring[j] and ring[j + 1].
struct Star {
    std::vector<std::uint32_t> ring;
    std::vector<std::uint32_t> star;
};

// Walks around vertex v from triangle t, which holds it; false when the
// walk does not close within kMostRemovalDegree steps.
bool GatherStar(const Triangulation& m, std::uint32_t v, std::uint32_t t, Star& out) {
    out.ring.clear();
    out.star.clear();
    std::uint32_t at = t;
    do {
        const Tri& tri = m.tris[at];
        int i = 0;
        while (tri.v[i] != v) ++i;
        out.ring.push_back(tri.v[(i + 1) % 3]);
        out.star.push_back(at);
        if (out.star.size() > kMostRemovalDegree) return false;
        // across the edge from v to the next corner: the next triangle round v
        at = tri.n[(i + 1) % 3];
    } while (at != t);
    return true;
}

// Which neighbours are cut off, in turn, as the edges of v are flipped away
// until three are left: each time the ear of a neighbour whose edge can be
// flipped (both new triangles turned the right way, their corners clear of
// the new diagonal as the data-dependent flips keep them) and whose circle
// holds none of the others, so the hole is filled as a Delaunay mesh would
// fill it; else the first that can be flipped. Empty with false when none can.
bool PlanRemoval(const Triangulation& m, std::uint32_t v, std::vector<std::uint32_t> ring,
                 double pixelAngle, std::vector<std::uint32_t>& ears) {
    ears.clear();
    const Direction V = m.points[v];
    while (ring.size() > 3) {
        const std::size_t k = ring.size();
        std::size_t chosen = k;
        for (std::size_t i = 0; i < k; ++i) {
            const Direction P = m.points[ring[(i + k - 1) % k]];
            const Direction X = m.points[ring[i]];
            const Direction Q = m.points[ring[(i + 1) % k]];
            const double clearance = kFlipClearance * pixelAngle * Length(Cross(P, Q));
            if (!(Det(P, X, Q) > clearance && Det(P, Q, V) > clearance)) continue;
            if (chosen == k) chosen = i;
            const Direction normal = Cross(X - P, Q - P);
            bool empty = true;
            for (std::size_t j = 0; j < k && empty; ++j) {
                if (j + 1 == i || j == i || j == i + 1 || (i == 0 && j == k - 1) ||
                    (i == k - 1 && j == 0))
                    continue;
                empty = !(Dot(normal, m.points[ring[j]] - P) > 0.0);
            }
            if (empty) {
                chosen = i;
                break;
            }
        }
        if (chosen == k) return false;
        ears.push_back(ring[chosen]);
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    return true;
}

// How much the error of the pixels of v's star grows, on a sample of them and
// at the present colours, when v is removed as PlanRemoval plans; false when
// it cannot be.
bool RemovalCost(const Triangulation& m, std::uint32_t v, std::uint32_t t, const Weights& weights,
                 const std::vector<Colour3>& colours, double& cost) {
    Star s;
    std::vector<std::uint32_t> ears;
    const double pixelAngle = 6.283185307179586 / weights.grid.width;
    if (!GatherStar(m, v, t, s) || !PlanRemoval(m, v, s.ring, pixelAngle, ears)) return false;
    // the triangles that fill the hole: each ear, then the last three
    struct Filled {
        std::uint32_t v[3];
        Direction n[3];
    };
    std::vector<Filled> filled;
    std::vector<std::uint32_t> ring = s.ring;
    const auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const SideNormals normals(m, a, b, c);
        filled.push_back({{a, b, c}, {normals.n[0], normals.n[1], normals.n[2]}});
    };
    for (const std::uint32_t ear : ears) {
        const std::size_t k = ring.size();
        const std::size_t i =
            static_cast<std::size_t>(std::find(ring.begin(), ring.end(), ear) - ring.begin());
        add(ring[(i + k - 1) % k], ear, ring[(i + 1) % k]);
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
    }
    add(ring[0], ring[1], ring[2]);

    cost = 0.0;
    for (const std::uint32_t ti : s.star) {
        const Tri& tri = m.tris[ti];
        const SideNormals normals(m, tri.v[0], tri.v[1], tri.v[2]);
        const std::vector<Pixel>& pixels = m.pixels[ti];
        const std::size_t stride =
            std::max<std::size_t>(1, (pixels.size() + kRemovalSamples - 1) / kRemovalSamples);
        for (std::size_t i = 0; i < pixels.size(); i += stride) {
            const Direction d = weights.grid.At(pixels[i].key);
            const double b[3] = {Dot(d, normals.n[0]), Dot(d, normals.n[1]), Dot(d, normals.n[2])};
            const double sum = b[0] + b[1] + b[2];
            if (!(sum > 0.0)) continue;
            // the filling triangle that holds the pixel (on an edge, the one
            // it is least outside)
            std::size_t best = 0;
            double bestLow = -1e300;
            double bf[3] = {};
            for (std::size_t f = 0; f < filled.size() && bestLow < 0.0; ++f) {
                const double x[3] = {Dot(d, filled[f].n[0]), Dot(d, filled[f].n[1]),
                                     Dot(d, filled[f].n[2])};
                const double low = std::min({x[0], x[1], x[2]});
                if (low > bestLow) {
                    bestLow = low;
                    best = f;
                    std::copy(x, x + 3, bf);
                }
            }
            const double fsum = bf[0] + bf[1] + bf[2];
            if (!(fsum > 0.0)) continue;
            double before = 0.0, after = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double pixel = kByte.value[pixels[i].rgb[c]];
                const double now = (b[0] * colours[tri.v[0]].c[c] + b[1] * colours[tri.v[1]].c[c] +
                                    b[2] * colours[tri.v[2]].c[c]) /
                                   sum;
                const std::uint32_t* w = filled[best].v;
                const double then = (bf[0] * colours[w[0]].c[c] + bf[1] * colours[w[1]].c[c] +
                                     bf[2] * colours[w[2]].c[c]) /
                                    fsum;
                before += (pixel - now) * (pixel - now);
                after += (pixel - then) * (pixel - then);
            }
            cost += (after - before) * weights.At(pixels[i].key) * static_cast<double>(stride);
        }
    }
    return true;
}

// Removes vertex v as PlanRemoval plans it: its edges flipped away until it
// has three neighbours, then its three triangles joined into one. The
// triangles changed are added to changed; the two left over are returned,
// out of the mesh (no neighbour points at them).
std::array<std::uint32_t, 2> RemoveVertex(Triangulation& m, const PixelGrid& grid, std::uint32_t v,
                                          std::uint32_t t, std::vector<std::uint8_t>& sides,
                                          std::vector<std::uint32_t>& changed) {
    Star s;
    std::vector<std::uint32_t> ears;
    GatherStar(m, v, t, s);
    PlanRemoval(m, v, s.ring, 6.283185307179586 / grid.width, ears);
    for (const std::uint32_t ear : ears) {
        const std::size_t k = s.ring.size();
        const std::size_t i =
            static_cast<std::size_t>(std::find(s.ring.begin(), s.ring.end(), ear) - s.ring.begin());
        const std::size_t before = (i + k - 1) % k;
        // star[before] holds v, ring[before] and the ear: flipped across the
        // ear's edge it becomes the ear's triangle, and star[i] v's
        const std::uint32_t cut = s.star[before];
        int e = 0;
        while (m.tris[cut].v[e] != s.ring[before]) ++e;
        FlipEdge(m, grid, cut, e, sides, 1);
        changed.push_back(cut);
        Star next;
        for (std::size_t j = 0; j < k; ++j) {
            if (j == i) continue;
            next.ring.push_back(s.ring[j]);
            next.star.push_back(j == before ? s.star[i] : s.star[j]);
        }
        s = std::move(next);
    }
    // v inside the triangle of its three neighbours: one triangle of the three
    const std::uint32_t kept = s.star[0];
    std::uint32_t outer[3];
    for (int j = 0; j < 3; ++j) {
        const Tri& tri = m.tris[s.star[j]];
        int i = 0;
        while (tri.v[i] != v) ++i;
        outer[j] = tri.n[i];
    }
    for (int j = 1; j < 3; ++j) {
        ReplaceNeighbour(m, outer[j], s.star[j], kept);
        std::vector<Pixel>& into = m.pixels[kept];
        into.insert(into.end(), m.pixels[s.star[j]].begin(), m.pixels[s.star[j]].end());
        m.pixels[s.star[j]] = {};
    }
    // (ring[0], ring[1], ring[2]) turns as v's triangles did; opposite each
    // corner the triangle across the edge it does not touch
    m.tris[kept] = {{s.ring[0], s.ring[1], s.ring[2]}, {outer[1], outer[2], outer[0]}};
    changed.push_back(kept);
    return {s.star[1], s.star[2]};
}

// Moves the vertex or triangle at the end of the mesh into each slot left
// free, so the mesh is whole again; what it takes along is moved with it.
void CloseGaps(Triangulation& m, std::vector<PanoramaPoint>& at, std::vector<Colour3>& colours,
               GatheredSums& sums, std::vector<std::uint32_t> freeVertices,
               std::vector<std::uint32_t> freeTris) {
    std::sort(freeTris.begin(), freeTris.end());
    std::vector<std::uint8_t> dead(m.tris.size(), 0);
    for (const std::uint32_t t : freeTris) dead[t] = 1;
    for (const std::uint32_t d : freeTris) {
        while (!m.tris.empty() && dead[m.tris.size() - 1] != 0) {
            m.tris.pop_back();
            m.pixels.pop_back();
            sums.sums.pop_back();
        }
        if (d >= m.tris.size()) break;
        const std::uint32_t from = static_cast<std::uint32_t>(m.tris.size() - 1);
        m.tris[d] = m.tris[from];
        m.pixels[d].swap(m.pixels[from]);
        sums.sums[d] = sums.sums[from];
        dead[d] = 0;
        for (const std::uint32_t n : m.tris[d].n) ReplaceNeighbour(m, n, from, d);
        m.tris.pop_back();
        m.pixels.pop_back();
        sums.sums.pop_back();
    }
    std::sort(freeVertices.begin(), freeVertices.end());
    std::vector<std::uint32_t> to(m.points.size());
    for (std::uint32_t i = 0; i < to.size(); ++i) to[i] = i;
    std::vector<std::uint8_t> gone(m.points.size(), 0);
    for (const std::uint32_t v : freeVertices) gone[v] = 1;
    std::size_t count = m.points.size();
    for (const std::uint32_t d : freeVertices) {
        while (count > 0 && gone[count - 1] != 0) --count;
        if (d >= count) break;
        const std::size_t from = count - 1;
        m.points[d] = m.points[from];
        at[d] = at[from];
        colours[d] = colours[from];
        to[from] = d;
        gone[d] = 0;
        gone[from] = 1;
        --count;
    }
    m.points.resize(count);
    at.resize(count);
    colours.resize(count);
    for (Tri& t : m.tris) {
        for (std::uint32_t& c : t.v) c = to[c];
    }
}

// The replacement rounds, after the refinement's last fit: sums and colours
// current on entry, and again on return.
void ReplaceBadPoints(Triangulation& m, const Weights& weights, std::vector<PanoramaPoint>& at,
                      std::vector<Colour3>& colours, int levels, GatheredSums& sums,
                      unsigned threads) {
    std::vector<double> cost;
    std::vector<std::uint8_t> removable;
    std::vector<std::uint8_t> stale(m.points.size(), 1);
    std::vector<std::uint32_t> holder;  // a triangle of each vertex
    std::vector<std::uint8_t> sides;
    Refinement refinement(m, weights, threads);
    double error = 0.0;
    for (std::uint32_t t = 0; t < m.tris.size(); ++t)
        error += TriangleFormError(m, sums, colours, t);
    for (int round = 0; round < kReplaceRounds; ++round) {
        const std::size_t vertexCount = m.points.size();
        holder.assign(vertexCount, kNone);
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            for (const std::uint32_t v : m.tris[t].v) holder[v] = t;
        }
        cost.resize(vertexCount, 0.0);
        removable.resize(vertexCount, 0);
        stale.resize(vertexCount, 1);
        std::vector<std::uint32_t> weigh;
        for (std::uint32_t v = kFixedVertices; v < vertexCount; ++v) {
            if (stale[v] != 0) weigh.push_back(v);
        }
        platform::ParallelFor(
            threads, weigh.size(), 256, [&](unsigned, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::uint32_t v = weigh[i];
                    removable[v] = RemovalCost(m, v, holder[v], weights, colours, cost[v]) ? 1 : 0;
                }
            });
        std::fill(stale.begin(), stale.end(), 0);
        std::vector<std::uint32_t> order;
        for (std::uint32_t v = kFixedVertices; v < vertexCount; ++v) {
            if (removable[v] != 0) order.push_back(v);
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (cost[a] != cost[b]) return cost[a] < cost[b];
            return a < b;
        });
        // the cheapest, none a neighbour of another, so each cost holds as weighed
        const std::size_t wanted = std::max<std::size_t>(1, vertexCount / kReplaceShare);
        std::vector<std::uint8_t> blocked(vertexCount, 0);
        std::vector<std::uint32_t> chosen;
        Star s;
        for (const std::uint32_t v : order) {
            if (chosen.size() == wanted) break;
            if (blocked[v] != 0) continue;
            GatherStar(m, v, holder[v], s);
            blocked[v] = 1;
            for (const std::uint32_t w : s.ring) blocked[w] = 1;
            chosen.push_back(v);
        }
        std::vector<std::uint32_t> changed;
        std::vector<std::uint32_t> freeTris;
        for (const std::uint32_t v : chosen) {
            const std::array<std::uint32_t, 2> left =
                RemoveVertex(m, weights.grid, v, holder[v], sides, changed);
            freeTris.insert(freeTris.end(), left.begin(), left.end());
        }
        std::vector<std::uint8_t> dead(m.tris.size(), 0);
        for (const std::uint32_t t : freeTris) dead[t] = 1;
        std::vector<std::uint32_t> stamps(m.tris.size(), 0);
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        const auto gather = [&](const std::vector<std::uint32_t>& list) {
            platform::ParallelFor(threads, list.size(), 64,
                                  [&](unsigned, std::size_t begin, std::size_t end) {
                                      for (std::size_t i = begin; i < end; ++i)
                                          sums.sums[list[i]] = GatherTriangle(m, list[i], weights);
                                  });
        };
        gather(changed);
        for (const std::uint32_t t : changed) {
            for (const std::uint32_t v : m.tris[t].v) stale[v] = 1;
        }
        // as many points again where the error is largest
        std::vector<QueueEntry> entries;
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            if (dead[t] == 0) entries.push_back({TriangleFormError(m, sums, colours, t), t, 0});
        }
        std::priority_queue<QueueEntry, std::vector<QueueEntry>, QueueOrder> queue(
            QueueOrder{}, std::move(entries));
        std::size_t inserted = 0;
        while (inserted < chosen.size() && !queue.empty()) {
            const QueueEntry top = queue.top();
            queue.pop();
            if (top.stamp != stamps[top.tri]) continue;
            const TriangleError e = Evaluate(m, top.tri, weights, colours, {});
            if (e.worstPixel == kNone || !(e.worstRaw > kNegligibleError)) continue;
            const int column = PixelGrid::Column(e.worstPixel);
            const int row = PixelGrid::Row(e.worstPixel);
            at.push_back({column + 0.5, row + 0.5});
            colours.push_back({{kByte.value[0], kByte.value[0], kByte.value[0]}});
            const Direction d = weights.grid.At(column, row);
            // the colour the pixel is held in, as the refinement starts a vertex
            for (const Pixel& px : m.pixels[top.tri]) {
                if (px.key == e.worstPixel) {
                    for (int c = 0; c < 3; ++c) colours.back().c[c] = kByte.value[px.rgb[c]];
                    break;
                }
            }
            refinement.Insert(top.tri, d);
            ++inserted;
            const std::vector<std::uint32_t>& touched = refinement.Touched();
            stamps.resize(m.tris.size(), 0);
            dead.resize(m.tris.size(), 0);
            sums.sums.resize(m.tris.size());
            stale.resize(m.points.size(), 1);
            gather(touched);
            for (const std::uint32_t t : touched) {
                ++stamps[t];
                queue.push({TriangleFormError(m, sums, colours, t), t, stamps[t]});
                for (const std::uint32_t v : m.tris[t].v) stale[v] = 1;
            }
        }
        // a vertex moved into a free slot is weighed again there
        for (const std::uint32_t v : chosen) stale[v] = 1;
        CloseGaps(m, at, colours, sums, chosen, freeTris);
        stale.resize(m.points.size());
        colours = FitColours(m, weights, std::move(colours), levels, ColourFit::Free, kWarmSweeps,
                             sums, threads);
        double now = 0.0;
        for (std::uint32_t t = 0; t < m.tris.size(); ++t)
            now += TriangleFormError(m, sums, colours, t);
        const bool pays = now < error * (1.0 - kReplacePays);
        error = now;
        if (!pays) break;
    }
}

}  // namespace

SphereMesh BuildAdaptiveMesh(const BytePicture& image, const MeshFit& fit) {
    const unsigned threads = std::max(1u, fit.threads);
    const PixelGrid grid(image);
    const Weights weights{grid, fit.importance};
    const std::size_t budget = EvenBudget(fit.faces);
    // The first share of the refinement on the picture in blocks, then the
    // pixels themselves.
    bool coarse = UseCoarseLevel(image, budget);
    CoarseLevel blocks;
    if (coarse) blocks = MakeCoarseLevel(image, image.height, fit.importance, threads);
    const PixelGrid blockGrid(blocks.picture);
    const Weights blockWeights{blockGrid, blocks.importance};
    const std::vector<double> noSpread;
    const Weights* active = coarse ? &blockWeights : &weights;
    const std::vector<double>* spread = coarse ? &blocks.spread : &noSpread;

    const double w = image.width, h = image.height;
    std::vector<PanoramaPoint> at = {{0.0, 0.0},     {0.0, h},       {0.0, h / 2},
                                     {w / 4, h / 2}, {w / 2, h / 2}, {3 * w / 4, h / 2}};
    std::vector<Direction> points;
    std::vector<Colour3> colours;
    for (const PanoramaPoint& p : at) {
        points.push_back(PanoramaToDirection(p.u, p.v, image.width, image.height));
        colours.push_back(Sample(image, p.u, p.v));
    }
    const std::vector<std::uint32_t> corners = {0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 2,
                                                1, 3, 2, 1, 4, 3, 1, 5, 4, 1, 2, 5};
    Triangulation m = FromCorners(std::move(points), corners);
    if (coarse) {
        AssignPixels(m, blockGrid, blocks.picture, threads);
    } else {
        AssignPixels(m, grid, image, threads);
    }

    std::vector<std::uint32_t> stamps(m.tris.size(), 0);
    std::vector<std::uint32_t> candidates(m.tris.size(), kNone);
    // each triangle's error while it is a candidate, else below zero: the
    // rounds' queues are made from it
    std::vector<double> priority(m.tris.size(), -1.0);
    std::vector<Place> places(m.tris.size());
    // the lists grow to the budget (a round makes its slots at once)
    for (auto* list : {&stamps, &candidates}) list->reserve(budget);
    priority.reserve(budget);
    places.reserve(budget);
    m.tris.reserve(budget);
    m.pixels.reserve(budget);
    m.points.reserve(budget / 2 + 2);
    at.reserve(budget / 2 + 2);
    colours.reserve(budget / 2 + 2);
    CandidateQueue queue;
    const auto judge = [&](std::uint32_t t, CandidateQueue& into) {
        ++stamps[t];
        places[t] = PlaceOf(m, t);
        const TriangleError e = Evaluate(m, t, *active, colours, *spread);
        candidates[t] = e.worstPixel;
        priority[t] = -1.0;
        if (e.worstPixel != kNone && e.worstRaw > kNegligibleError) {
            priority[t] = e.total;
            into.push({e.total, t, stamps[t]});
        }
    };
    const auto consider = [&](std::uint32_t t) {
        if (t >= stamps.size()) {
            stamps.resize(t + 1, 0);
            candidates.resize(t + 1, kNone);
            priority.resize(t + 1, -1.0);
            places.resize(t + 1);
        }
        judge(t, queue);
    };
    for (std::uint32_t t = 0; t < m.tris.size(); ++t) consider(t);
    // every triangle judged again, by the pixels after the blocks
    const auto judgeAll = [&]() {
        std::vector<TriangleError> errors(m.tris.size());
        ParallelDealt(threads, m.tris.size(), 1024, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t)
                errors[t] = Evaluate(m, static_cast<std::uint32_t>(t), *active, colours, *spread);
        });
        queue.clear();
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            ++stamps[t];
            candidates[t] = errors[t].worstPixel;
            priority[t] = -1.0;
            if (errors[t].worstPixel != kNone && errors[t].worstRaw > kNegligibleError) {
                priority[t] = errors[t].total;
                queue.push({errors[t].total, t, stamps[t]});
            }
        }
    };
    // every candidate at least least in the queue again, after a round
    const auto queueAll = [&](double least) {
        std::vector<QueueEntry> entries;
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            if (priority[t] >= least) entries.push_back({priority[t], t, stamps[t]});
        }
        queue.assign(std::move(entries));
    };

    // The point of triangle t's candidate, set as vertex point (its place and
    // colour).
    const auto place = [&](std::uint32_t t, std::uint32_t point) {
        const std::uint32_t pixel = candidates[t];
        int column = PixelGrid::Column(pixel);
        int row = PixelGrid::Row(pixel);
        if (!coarse || WorstOfBlock(m, t, weights, image, colours, pixel, column, row)) {
            at[point] = {column + 0.5, row + 0.5};
            colours[point] = {{Held(image, column, row, 0), Held(image, column, row, 1),
                               Held(image, column, row, 2)}};
            return grid.At(column, row);
        }
        // no pixel of the block inside the triangle: the block's centre
        at[point] = {(column + 0.5) * kCoarseBlock, (row + 0.5) * kCoarseBlock};
        colours[point] = Sample(image, at[point].u, at[point].v);
        return blockGrid.At(pixel);
    };

    Refinement refinement(m, *active, threads);
    // A round: the regions side by side, each inserting while its best is at
    // least kRoundShare of the round's best, at most its share of room (by
    // its entries above that), into slots of its own, closed up after in the
    // order of the regions. Returns the insertions.
    struct Region {
        std::vector<std::uint32_t> entries;
        std::size_t cap = 0;
        std::size_t used = 0;
        std::uint32_t point = 0;
        std::uint32_t tri = 0;
        std::vector<std::array<std::uint32_t, 2>> fixes;
        std::vector<std::array<std::uint32_t, 2>> leftOut;
    };
    std::vector<Region> regions(kRegions);
    // flips left out by the last round: a triangle and its corner
    std::vector<std::array<std::uint32_t, 2>> pending;
    std::vector<std::uint16_t> owner;
    std::size_t round = 0;
    bool queued = true;  // the queue holds every candidate
    // the last round's threshold (below zero: no candidate), and while a
    // stretch after it runs on the candidates above it alone, that threshold
    double roundThreshold = -1.0;
    double above = -1.0;
    const auto runRound = [&](std::size_t room) -> std::size_t {
        const std::size_t triCount = m.tris.size();
        const std::size_t pointCount = m.points.size();
        const std::array<int, 2> shape = RegionGrid(triCount);
        const std::size_t cells =
            static_cast<std::size_t>(shape[0]) * static_cast<std::size_t>(shape[1]);
        owner.resize(triCount);
        for (std::size_t t = 0; t < triCount; ++t)
            owner[t] = RegionOf(places[t], round, shape[0], shape[1]);
        ++round;
        double best = 0.0;
        for (std::size_t t = 0; t < triCount; ++t) best = std::max(best, priority[t]);
        roundThreshold = -1.0;
        if (!(best > 0.0)) return 0;
        const double threshold = best * kRoundShare;
        roundThreshold = threshold;
        std::size_t eligible = 0;
        for (Region& r : regions) {
            r.entries.clear();
            r.used = 0;
        }
        for (std::uint32_t t = 0; t < triCount; ++t) {
            if (priority[t] >= threshold) {
                regions[owner[t]].entries.push_back(t);
                ++eligible;
            }
        }
        if (eligible < kFewestInRound) return 0;
        // the regions judge their triangles into queues of their own (the
        // left-out flips tested again even where none inserts)
        queued = false;
        for (const std::array<std::uint32_t, 2>& e : pending)
            regions[owner[e[0]]].fixes.push_back(e);
        pending.clear();
        std::size_t slots = 0;
        for (Region& r : regions) {
            r.cap = std::min(room * r.entries.size() / eligible, kRegionGrowth * r.entries.size());
            r.point = static_cast<std::uint32_t>(pointCount + slots);
            r.tri = static_cast<std::uint32_t>(triCount + 2 * slots);
            slots += r.cap;
        }
        // the slots made before the threads start, so that nothing moves
        m.points.resize(pointCount + slots);
        m.tris.resize(triCount + 2 * slots);
        m.pixels.resize(triCount + 2 * slots);
        at.resize(pointCount + slots);
        colours.resize(pointCount + slots);
        stamps.resize(triCount + 2 * slots, 0);
        candidates.resize(triCount + 2 * slots, kNone);
        priority.resize(triCount + 2 * slots, -1.0);
        places.resize(triCount + 2 * slots);
        owner.resize(triCount + 2 * slots);
        for (std::size_t i = 0; i < cells; ++i) {
            std::fill_n(owner.begin() + regions[i].tri, 2 * regions[i].cap,
                        static_cast<std::uint16_t>(i));
        }
        std::atomic<std::size_t> next{0};
        platform::ParallelFor(threads, threads, 1, [&](unsigned, std::size_t, std::size_t) {
            Refinement local(m, *active, 1);
            CandidateQueue own;
            for (std::size_t i; (i = next.fetch_add(1)) < cells;) {
                Region& r = regions[i];
                const std::uint16_t me = static_cast<std::uint16_t>(i);
                local.Confine(&owner, me);
                std::vector<QueueEntry> entries;
                entries.reserve(r.entries.size());
                for (const std::uint32_t t : r.entries)
                    entries.push_back({priority[t], t, stamps[t]});
                own.assign(std::move(entries));
                for (const std::array<std::uint32_t, 2>& e : r.fixes) {
                    local.LegaliseFrom(e[0], e[1]);
                    for (const std::uint32_t t : local.Touched()) judge(t, own);
                }
                r.fixes.clear();
                while (r.used < r.cap && !own.empty()) {
                    const QueueEntry top = own.top();
                    if (top.priority < threshold) break;
                    own.pop();
                    if (top.stamp != stamps[top.tri]) continue;
                    // a split rewrites its neighbours' links; theirs own too, so
                    // that its Lawson flips seldom reach another's triangle
                    // (with the neighbours alone, the flips left out cost the
                    // stars at 25,000 faces 0.8 dB)
                    const Tri& tri = m.tris[top.tri];
                    bool apart = true;
                    for (const std::uint32_t n : tri.n) {
                        // (another's triangle is not read)
                        if (!apart || owner[n] != me) {
                            apart = false;
                            break;
                        }
                        for (const std::uint32_t far : m.tris[n].n)
                            apart = apart && owner[far] == me;
                    }
                    if (!apart) continue;
                    const std::uint32_t point = r.point + static_cast<std::uint32_t>(r.used);
                    const Direction d = place(top.tri, point);
                    local.InsertAt(top.tri, d, point,
                                   r.tri + 2 * static_cast<std::uint32_t>(r.used));
                    ++r.used;
                    for (const std::uint32_t t : local.Touched()) judge(t, own);
                }
                r.leftOut.swap(local.LeftOutEdges());
                local.LeftOutEdges().clear();
            }
        });
        // the slots closed up, region by region in the order of creation
        std::vector<std::uint32_t> pointTo(slots), triTo(2 * slots);
        std::size_t vertices = pointCount, tris = triCount;
        for (const Region& r : regions) {
            for (std::size_t k = 0; k < r.used; ++k, ++vertices) {
                const std::size_t from = r.point + k;
                pointTo[from - pointCount] = static_cast<std::uint32_t>(vertices);
                if (from == vertices) continue;
                m.points[vertices] = m.points[from];
                at[vertices] = at[from];
                colours[vertices] = colours[from];
            }
            for (std::size_t k = 0; k < 2 * r.used; ++k, ++tris) {
                const std::size_t from = r.tri + k;
                triTo[from - triCount] = static_cast<std::uint32_t>(tris);
                if (from == tris) continue;
                m.tris[tris] = m.tris[from];
                m.pixels[tris] = std::move(m.pixels[from]);
                stamps[tris] = stamps[from];
                candidates[tris] = candidates[from];
                priority[tris] = priority[from];
                places[tris] = places[from];
            }
        }
        m.points.resize(vertices);
        at.resize(vertices);
        colours.resize(vertices);
        m.tris.resize(tris);
        m.pixels.resize(tris);
        stamps.resize(tris);
        candidates.resize(tris);
        priority.resize(tris);
        places.resize(tris);
        for (Tri& tri : m.tris) {
            for (std::uint32_t& v : tri.v) {
                if (v >= pointCount) v = pointTo[v - pointCount];
            }
            for (std::uint32_t& n : tri.n) {
                if (n >= triCount) n = triTo[n - triCount];
            }
        }
        // the flips left out, tested in the next round by the regions then
        for (Region& r : regions) {
            for (std::array<std::uint32_t, 2> e : r.leftOut) {
                if (e[0] >= triCount) e[0] = triTo[e[0] - triCount];
                if (e[1] >= pointCount) e[1] = pointTo[e[1] - pointCount];
                pending.push_back(e);
            }
            r.leftOut.clear();
        }
        return vertices - pointCount;
    };

    std::size_t faces = m.tris.size();
    const auto toPixels = [&]() {
        coarse = false;
        active = &weights;
        spread = &noSpread;
        refinement.Use(weights);
        std::vector<std::uint32_t> holder(blocks.spread.size(), 0);
        for (std::uint32_t t = 0; t < m.tris.size(); ++t) {
            // the block lists lie anywhere in the heap: one a few ahead asked for
            if (t + 8 < m.tris.size()) PrefetchPixels(m.pixels[t + 8], 2);
            for (const Pixel& px : m.pixels[t]) holder[blockGrid.Index(px.key)] = t;
        }
        m.pixels = {};
        AssignPixels(m, grid, image, threads, holder);
    };
    // the first faces count at the switch to the pixels
    const std::size_t switchFaces =
        (budget * kCoarseSharesOnBlocks + kCoarseShares - 1) / kCoarseShares;
    std::size_t oneByOne = 0;  // insertions one by one before the next round
    while (true) {
        const std::size_t limit = coarse ? switchFaces : budget;
        if (oneByOne == 0) {
            const std::size_t room = faces < limit ? (limit - faces) / 2 : 0;
            if (room > kFewestInRound) {
                const std::size_t inserted = runRound(room);
                // the steps of 2000 faces passed, as one by one
                for (std::size_t step = faces / 2000 + 1; step <= (faces + 2 * inserted) / 2000;
                     ++step) {
                    if (fit.progress) fit.progress(step * 2000);
                }
                faces += 2 * inserted;
                if (inserted >= kFewestInRound) {
                    if (coarse && faces * kCoarseShares >= budget * kCoarseSharesOnBlocks) {
                        toPixels();
                        judgeAll();
                        queued = true;
                        above = -1.0;
                    }
                    continue;
                }
            }
            oneByOne = kStretch;
            // The round's best that its borders held back run one by one
            // (the queue of those above its threshold alone, which is all
            // the stretch can reach before it stops there); before the
            // switch and the budget, on every candidate.
            if (!queued) {
                for (const std::array<std::uint32_t, 2>& e : pending) {
                    refinement.LegaliseFrom(e[0], e[1]);
                    for (const std::uint32_t t : refinement.Touched()) judge(t, queue);
                }
                pending.clear();
                above = room > kFewestInRound ? roundThreshold : -1.0;
                queueAll(std::max(above, 0.0));
                queued = above < 0.0;
            }
        }
        if (above >= 0.0 && (queue.empty() || queue.top().priority < above)) {
            above = -1.0;
            oneByOne = 0;
            continue;
        }
        if (faces + 2 > budget || queue.empty()) {
            if (!coarse) break;
            toPixels();
            judgeAll();
            queued = true;
            above = -1.0;
            oneByOne = 0;
            continue;
        }
        const QueueEntry top = queue.top();
        queue.pop();
        if (top.stamp != stamps[top.tri]) continue;
        const std::uint32_t point = static_cast<std::uint32_t>(m.points.size());
        at.emplace_back();
        colours.emplace_back();
        const Direction d = place(top.tri, point);
        refinement.Insert(top.tri, d);
        faces += 2;
        --oneByOne;
        for (const std::uint32_t t : refinement.Touched()) consider(t);
        // the next point's triangle, where its list lies and its block
        if (!queue.empty()) {
            const std::uint32_t next = queue.top().tri;
            __builtin_prefetch(&m.tris[next]);
            __builtin_prefetch(&m.pixels[next]);
            if (coarse && candidates[next] != kNone) PrefetchBlock(image, candidates[next]);
        }
        if (fit.progress && faces % 2000 == 0) fit.progress(faces);
        if (coarse && faces * kCoarseShares >= budget * kCoarseSharesOnBlocks) {
            toPixels();
            // every triangle judged by the pixels now
            judgeAll();
            queued = true;
            above = -1.0;
            oneByOne = 0;
        }
    }
    // The colours are fitted once the points are in: a fit to the blocks
    // during the refinement, for points chosen against the colours the mesh
    // will have, measured worse than the colours of the pixels the vertices
    // were put on. The triangles' sums are kept from this fit to the next,
    // the triangles changed since listed stale.
    GatheredSums sums;
    colours = FitColours(m, weights, std::move(colours), fit.colourLevels, ColourFit::Free,
                         kWarmSweeps, sums, threads);
    if (fit.replacement) ReplaceBadPoints(m, weights, at, colours, fit.colourLevels, sums, threads);
    FlipState flipState;
    FlipWhereItPays(m, weights, colours, sums, flipState, threads, fit);
    colours = FitColours(m, weights, std::move(colours), fit.colourLevels, ColourFit::Steps,
                         kWarmSweeps, sums, threads);
    // the flips once more against the colours as written, which then move by steps
    FlipWhereItPays(m, weights, colours, sums, flipState, threads, fit);
    colours = FitColours(m, weights, std::move(colours), fit.colourLevels, ColourFit::KeepSteps,
                         kWarmSweeps, sums, threads);
    return Finish(m, std::move(at), colours);
}

SphereMesh BuildUniformMesh(const BytePicture& image, const MeshFit& fit) {
    const unsigned threads = std::max(1u, fit.threads);
    const PixelGrid grid(image);
    const Weights weights{grid, fit.importance};
    const std::size_t budget = EvenBudget(fit.faces);
    // bands of latitude and columns, square cells on the equator
    std::size_t bands = 2;
    while (4 * (bands + 1) * bands <= budget) ++bands;
    const std::size_t columns = std::max<std::size_t>(3, budget / (2 * (bands - 1)));
    const double w = image.width, h = image.height;
    std::vector<PanoramaPoint> at = {{0.0, 0.0}, {0.0, h}};
    for (std::size_t k = 1; k < bands; ++k) {
        for (std::size_t i = 0; i < columns; ++i) {
            at.push_back({static_cast<double>(i) * w / static_cast<double>(columns),
                          static_cast<double>(k) * h / static_cast<double>(bands)});
        }
    }
    const auto ring = [columns](std::size_t k, std::size_t i) {
        return static_cast<std::uint32_t>(2 + (k - 1) * columns + i % columns);
    };
    std::vector<std::uint32_t> corners;
    for (std::size_t i = 0; i < columns; ++i) {
        corners.insert(corners.end(), {0u, ring(1, i), ring(1, i + 1)});
        for (std::size_t k = 1; k + 1 < bands; ++k) {
            corners.insert(corners.end(), {ring(k, i), ring(k + 1, i), ring(k + 1, i + 1)});
            corners.insert(corners.end(), {ring(k, i), ring(k + 1, i + 1), ring(k, i + 1)});
        }
        corners.insert(corners.end(), {1u, ring(bands - 1, i + 1), ring(bands - 1, i)});
    }
    std::vector<Direction> points;
    std::vector<Colour3> colours;
    for (const PanoramaPoint& p : at) {
        points.push_back(PanoramaToDirection(p.u, p.v, image.width, image.height));
        colours.push_back(Sample(image, p.u, p.v));
    }
    Triangulation m = FromCorners(std::move(points), corners);
    AssignPixels(m, grid, image, threads);
    if (fit.progress) fit.progress(m.tris.size());
    GatheredSums sums;
    return Finish(m, std::move(at),
                  FitColours(m, weights, std::move(colours), fit.colourLevels, ColourFit::Steps,
                             kFitSweeps, sums, threads));
}

SphereMesh BuildAdaptiveMesh(const Picture& image, const MeshFit& fit) {
    return BuildAdaptiveMesh(ToHeld(image, std::max(1u, fit.threads)), fit);
}

SphereMesh BuildUniformMesh(const Picture& image, const MeshFit& fit) {
    return BuildUniformMesh(ToHeld(image, std::max(1u, fit.threads)), fit);
}

std::uint8_t HeldByte(float value) { return ToByte(value); }

BytePicture ToHeldBytes(const Picture& image, unsigned threads) {
    return ToHeld(image, std::max(1u, threads));
}

}  // namespace starloom
