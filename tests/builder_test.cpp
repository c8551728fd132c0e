// The panorama builder: image reading, the mesh's closure and fit, its stars,
// and its outputs through the converter's rules.
#include "btg/btg_background.h"
#include "builder/background_output.h"
#include "builder/cube_map.h"
#include "builder/fidelity.h"
#include "builder/panorama_image.h"
#include "builder/sphere_mesh.h"
#include "builder/star_finder.h"
#include "convert/background_conversion.h"
#include "convert/mesh_conversion.h"
#include "convert/star_conversion.h"
#include "hod/hod_writer.h"
#include "platform/file_io.h"
#include "render/image_codec.h"
#include "render/panorama.h"
#include "render/views.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace starloom {
namespace {

std::vector<std::uint8_t> FixtureBytes(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(platform::ReadWholeFile(std::string(STARLOOM_IMAGES) + "/" + name, bytes)) << name;
    return bytes;
}

Picture Fixture(const std::string& name) {
    const ImageReadResult read = DecodePanoramaImage(FixtureBytes(name), false);
    EXPECT_EQ(read.error, ImageError::None) << name << ": " << read.detail;
    return read.picture;
}

Picture Filled(int width, int height, const std::function<std::array<float, 3>(int, int)>& colour) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::array<float, 3> c = colour(x, y);
            std::copy(c.begin(), c.end(), p.At(x, y));
        }
    }
    return p;
}

// A picture large enough that the refinement runs in rounds of several
// regions, on the blocks and on the pixels: waves across a checkerboard.
Picture Waves(int width, int height) {
    return Filled(width, height, [](int x, int y) {
        const float wave =
            0.5f + 0.4f * static_cast<float>(std::sin(x * 0.05) * std::cos(y * 0.03));
        return std::array<float, 3>{wave, 0.3f, (x / 64 + y / 32) % 2 == 0 ? 0.8f : 0.2f};
    });
}

MeshFit Budget(std::size_t faces) {
    MeshFit fit;
    fit.faces = faces;
    return fit;
}

Direction Corner(const SphereMesh& mesh, std::uint32_t i, int width, int height) {
    return PanoramaToDirection(mesh.points[i].u, mesh.points[i].v, width, height);
}

// Every edge met once each way (so shared by exactly two triangles, which
// agree in orientation), V - E + F = 2, and every triangle turning the same
// way: counter-clockwise seen from the centre, as the converter's come out.
void ExpectClosedSphere(const SphereMesh& mesh, int width, int height) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    const std::size_t faces = mesh.corners.size() / 3;
    for (std::size_t t = 0; t < faces; ++t) {
        const std::uint32_t* c = mesh.corners.data() + 3 * t;
        for (int e = 0; e < 3; ++e) ++directed[{c[e], c[(e + 1) % 3]}];
        const auto a = Corner(mesh, c[0], width, height);
        const auto b = Corner(mesh, c[1], width, height);
        const auto d = Corner(mesh, c[2], width, height);
        const double det = Dot(a, Cross(b, d));
        ASSERT_LT(det, 0.0) << "triangle " << t << " is folded over";
    }
    for (const auto& [edge, count] : directed) {
        ASSERT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second;
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u)
            << "edge " << edge.first << "-" << edge.second << " has one triangle";
    }
    const long long v = static_cast<long long>(mesh.points.size());
    const long long e = static_cast<long long>(directed.size() / 2);
    EXPECT_EQ(v - e + static_cast<long long>(faces), 2);
    EXPECT_EQ(mesh.colours.size(), mesh.points.size());
}

TEST(BuilderMeshTest, ClosedSphereAtEveryBudget) {
    const Picture planet = Fixture("planet.png");
    // in rounds of regions on its blocks, then on its pixels
    const Picture large = Waves(1024, 512);
    struct Case {
        const Picture& picture;
        std::size_t faces;
        bool uniform;
        std::size_t expected;  // 0: at most the budget
    };
    const Case cases[] = {
        {planet, 8, false, 8},       {planet, 9, false, 8},       {planet, 100, false, 100},
        {planet, 2001, false, 2000}, {planet, 8000, false, 8000}, {large, 5001, false, 5000},
        {planet, 8, true, 8},        {planet, 101, true, 0},      {planet, 5000, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + " " + std::to_string(c.faces) +
                     (c.uniform ? " uniform" : " adaptive"));
        const SphereMesh mesh = c.uniform ? BuildUniformMesh(c.picture, Budget(c.faces))
                                          : BuildAdaptiveMesh(c.picture, Budget(c.faces));
        ExpectClosedSphere(mesh, c.picture.width, c.picture.height);
        const std::size_t faces = mesh.corners.size() / 3;
        if (c.expected != 0) EXPECT_EQ(faces, c.expected);
        else {
            EXPECT_LE(faces, c.faces);
            EXPECT_GT(faces, c.faces * 9 / 10);
        }
    }
}

// 0.4, 0.2 and 0.6 are bytes 102, 51 and 153 of the image: exact in the full
// range; in the game's range, between two steps, the fit takes either
// neighbour, as the mix of both shows the colour best.
TEST(BuilderMeshTest, ConstantImageGivesTheOctahedronInItsColour) {
    const Picture grey = Filled(64, 32, [](int, int) {
        return std::array<float, 3>{0.4f, 0.2f, 0.6f};
    });
    for (const bool fullRange : {false, true}) {
        SCOPED_TRACE(fullRange ? "full range" : "game range");
        MeshFit fit = Budget(75000);
        fit.colourLevels = fullRange ? 255 : 127;
        const SphereMesh mesh = BuildAdaptiveMesh(grey, fit);
        EXPECT_EQ(mesh.corners.size() / 3, kCoarseFaces);
        EXPECT_EQ(mesh.points.size(), 6u);
        const HodBackground hod = MeshToHod(mesh, {}, grey.width, grey.height, {fullRange, ""});
        const double scale = fullRange ? 255.0 : 127.0;
        for (const BackgroundMesh& m : hod.meshes) {
            for (const MeshVertex& v : m.vertices) {
                const double values[3] = {0.4 * scale, 0.2 * scale, 0.6 * scale};
                const std::uint8_t bytes[3] = {v.red, v.green, v.blue};
                for (int c = 0; c < 3; ++c) {
                    if (fullRange) EXPECT_EQ(bytes[c], std::lround(values[c]));
                    else
                        EXPECT_LT(std::fabs(bytes[c] - values[c]), 1.0);
                }
            }
        }
    }
}

TEST(BuilderMeshTest, SharpEdgePullsTheVerticesOntoIt) {
    // dark from the seam to column 77.5, bright from there round to the
    // seam: two meridian edges, one of them on the seam
    constexpr double kEdge = 77.5;
    const Picture edge = Filled(256, 128, [](int x, int) {
        return x + 0.5 < kEdge ? std::array<float, 3>{0.1f, 0.1f, 0.1f}
                               : std::array<float, 3>{0.9f, 0.8f, 0.7f};
    });
    const SphereMesh mesh = BuildAdaptiveMesh(edge, Budget(400));
    std::size_t near = 0;
    for (std::size_t i = 6; i < mesh.points.size(); ++i) {
        const double u = mesh.points[i].u;
        if (std::fabs(u - kEdge) <= 1.0 || u <= 1.0 || u >= edge.width - 1.0) ++near;
    }
    // the columns within a pixel of the edges are 2 % of the picture; the
    // rest of the vertices settle the colours of the smooth sides and poles
    EXPECT_GE(near, (mesh.points.size() - 6) * 3 / 4) << "of " << mesh.points.size() - 6;
}

// A large picture chooses the points of the first half of the budget on
// blocks of 4 x 4 pixels (vertices are in the order they were put in): a
// line a pixel wide must still draw them, as its spread in a block counts in
// the error, and each must go on the line's pixels, not on a block's centre.
TEST(BuilderMeshTest, ThinLineFoundOnTheBlocks) {
    constexpr int kLine = 300;  // a block's first column, one pixel wide
    constexpr std::size_t kFaces = 3000;
    const Picture line = Filled(1024, 512, [](int x, int y) {
        const float base =
            0.3f + 0.2f * static_cast<float>(std::sin(x * 0.03) * std::cos(y * 0.05));
        return x == kLine ? std::array<float, 3>{0.95f, 0.9f, 0.85f}
                          : std::array<float, 3>{base, base, base};
    });
    const SphereMesh mesh = BuildAdaptiveMesh(line, Budget(kFaces));
    const std::size_t firstHalf = 6 + (kFaces / 2 - kCoarseFaces) / 2;
    ASSERT_GT(mesh.points.size(), firstHalf);
    std::size_t on = 0;
    for (std::size_t i = 6; i < firstHalf; ++i) {
        if (std::fabs(mesh.points[i].u - (kLine + 0.5)) <= 1.0) ++on;
    }
    // measured: 193 of 746; 136 with the spread left out, none on the centres
    EXPECT_GE(on, (firstHalf - 6) / 5) << "of " << firstHalf - 6;
}

// Sharp edges along columns put many vertices on one meridian, where a flip
// can make a triangle of nearly collinear corners: as the HOD's float
// positions give them, every triangle must still turn the one way.
TEST(BuilderMeshTest, WrittenTrianglesTurnOneWay) {
    const Picture stripes = Filled(512, 256, [](int x, int y) {
        const float bright = (x / 8 + y / 64) % 2 == 0 ? 0.9f : 0.1f;
        return std::array<float, 3>{bright, 0.5f * bright, 0.2f};
    });
    for (const std::size_t faces : {2000u, 20000u}) {
        SCOPED_TRACE(faces);
        const HodBackground hod = MeshToHod(BuildAdaptiveMesh(stripes, Budget(faces)), {},
                                            stripes.width, stripes.height, {});
        std::size_t positive = 0, negative = 0;
        for (const BackgroundMesh& m : hod.meshes) {
            const auto at = [&m](std::uint16_t i) {
                const MeshVertex& v = m.vertices[i];
                return Direction{v.x, v.y, v.z};
            };
            for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
                const double det =
                    Dot(at(m.indices[i]), Cross(at(m.indices[i + 1]), at(m.indices[i + 2])));
                (det > 0.0 ? positive : negative) += 1;
            }
        }
        EXPECT_GT(positive + negative, faces * 9 / 10);
        EXPECT_EQ(std::min(positive, negative), 0u)
            << positive << " one way, " << negative << " the other";
    }
}

TEST(BuilderMeshTest, ImportanceKeepsTheDetailWhereItIsWanted) {
    const Picture filaments = Fixture("filaments.png");
    MeshFit fit = Budget(3000);
    fit.importance.assign(static_cast<std::size_t>(filaments.width) * filaments.height, 1.0f);
    for (int y = 0; y < filaments.height; ++y) {
        for (int x = 0; x < filaments.width / 2; ++x)
            fit.importance[static_cast<std::size_t>(y) * filaments.width + x] = 0.0f;
    }
    const SphereMesh mesh = BuildAdaptiveMesh(filaments, fit);
    std::size_t west = 0;
    for (std::size_t i = 6; i < mesh.points.size(); ++i)
        west += mesh.points[i].u < filaments.width / 2;
    EXPECT_EQ(west, 0u);
}

TEST(BuilderMeshTest, SameImageSameBytes) {
    const Picture stars = Fixture("stars.png");
    const auto build = [&stars] {
        Picture image = stars;
        const std::vector<FoundStar> found = FindAndRemoveStars(image);
        return EncodeHod(MeshToHod(BuildAdaptiveMesh(image, Budget(3000)), found, image.width,
                                   image.height, {}));
    };
    EXPECT_EQ(build(), build());
}

// The threads share out the colour gathering and the flips' gains, and the
// sums are added in one order: any count gives the same bytes. The budget
// gives every count here work of its own in both.
TEST(BuilderMeshTest, SameBytesForAnyThreadCount) {
    // the fixture, and a picture large enough that its first triangles share
    // out their pixels on several threads; both refine in rounds of regions
    // (the large one on its blocks and on its pixels)
    const Picture filaments = Fixture("filaments.png");
    const Picture large = Waves(1024, 512);
    const struct {
        const Picture& picture;
        std::size_t faces;
        bool replacement;
    } cases[] = {{filaments, 20000, false}, {large, 3000, false}, {filaments, 12000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture.width);
        SCOPED_TRACE(c.replacement);
        const auto build = [&c](unsigned threads) {
            MeshFit fit = Budget(c.faces);
            fit.threads = threads;
            fit.replacement = c.replacement;
            return EncodeHod(MeshToHod(BuildAdaptiveMesh(c.picture, fit), {}, c.picture.width,
                                       c.picture.height, {}));
        };
        const std::vector<std::uint8_t> one = build(1);
        for (const unsigned threads : {2u, 5u, 16u}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(build(threads) == one);
        }
    }
}

// An 8-bit image is fitted from its samples as they are: every sample's value
// is held as that sample again, so a mesh built from the samples is the one
// built from the picture of their values, on the blocks and on the pixels.
TEST(BuilderMeshTest, SamplesBuildTheMeshOfTheirPicture) {
    BytePicture every;
    every.width = 256;
    every.height = 1;
    for (int b = 0; b < 256; ++b)
        every.rgb.insert(every.rgb.end(), 3, static_cast<std::uint8_t>(b));
    const Picture values = PictureOfSamples(every);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(HeldByte(values.At(b, 0)[0]), b);
    EXPECT_EQ(ToHeldBytes(values, 3).rgb, every.rgb);

    const ImageReadResult read = DecodePanoramaSamples(FixtureBytes("planet.png"), false);
    ASSERT_EQ(read.error, ImageError::None);
    const BytePicture& samples = read.samples;
    const Picture picture = PictureOfSamples(samples);
    // 300 faces choose their first half on the blocks, 3000 on the pixels alone
    for (const std::size_t faces : {300u, 3000u}) {
        SCOPED_TRACE(faces);
        const auto hod = [&](const SphereMesh& mesh) {
            return EncodeHod(MeshToHod(mesh, {}, samples.width, samples.height, {}));
        };
        EXPECT_TRUE(hod(BuildAdaptiveMesh(samples, Budget(faces))) ==
                    hod(BuildAdaptiveMesh(picture, Budget(faces))));
        EXPECT_TRUE(hod(BuildUniformMesh(samples, Budget(faces))) ==
                    hod(BuildUniformMesh(picture, Budget(faces))));
    }
}

// Moving the vertices that cost least to where the error is largest shows
// the picture better with the same faces, and keeps the mesh closed with the
// start vertices where they were.
TEST(BuilderMeshTest, ReplacementLowersTheErrorAtTheSameFaces) {
    for (const char* name : {"filaments.png", "stars.png"}) {
        SCOPED_TRACE(name);
        const Picture image = Fixture(name);
        MeshFit fit = Budget(2000);
        const SphereMesh plain = BuildAdaptiveMesh(image, fit);
        fit.replacement = true;
        const SphereMesh replaced = BuildAdaptiveMesh(image, fit);
        ExpectClosedSphere(replaced, image.width, image.height);
        EXPECT_EQ(replaced.corners.size(), plain.corners.size());
        EXPECT_EQ(replaced.points.size(), plain.points.size());
        for (std::uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(replaced.points[i].u, plain.points[i].u);
            EXPECT_EQ(replaced.points[i].v, plain.points[i].v);
        }
        const auto psnr = [&image](const SphereMesh& mesh) {
            return MeasureFidelity(image, MeshToHod(mesh, {}, image.width, image.height, {}), false)
                .psnrAll;
        };
        const double before = psnr(plain);
        const double after = psnr(replaced);
        EXPECT_GT(after, before + 0.1);
    }
}

// What the renderer draws of a built background is the image again: a
// mirrored or shifted placement would fail this by far.
TEST(BuilderMeshTest, RenderedBackTheImageReturns) {
    for (const char* name : {"planet.png", "filaments.png", "nebula.png"}) {
        SCOPED_TRACE(name);
        const Picture image = Fixture(name);
        const HodBackground hod =
            MeshToHod(BuildAdaptiveMesh(image, Budget(12000)), {}, image.width, image.height, {});
        const Fidelity f = MeasureFidelity(image, hod, false);
        EXPECT_GT(f.psnrAll, 40.0);
        const Fidelity uniform = MeasureFidelity(
            image,
            MeshToHod(BuildUniformMesh(image, Budget(12000)), {}, image.width, image.height, {}),
            false);
        EXPECT_GT(f.psnrAll, uniform.psnrAll);
    }
}

TEST(BuilderMeshTest, LargeMeshesSplitAsTheConverterSplits) {
    const Picture nebula = Fixture("nebula.png");
    const SphereMesh mesh = BuildUniformMesh(nebula, Budget(300000));
    const HodBackground hod = MeshToHod(mesh, {}, nebula.width, nebula.height, {});
    std::size_t triangles = 0;
    for (const BackgroundMesh& m : hod.meshes) {
        EXPECT_LE(m.vertices.size(), kMaxMeshVertices);
        triangles += m.indices.size() / 3;
    }
    EXPECT_GT(hod.meshes.size(), kOctantCount);
    EXPECT_EQ(triangles, mesh.corners.size() / 3);
}

TEST(BuilderStarsTest, FoundAtTheirTruePositions) {
    Picture image = Fixture("stars.png");
    std::ifstream list(std::string(STARLOOM_IMAGES) + "/stars.txt");
    std::vector<std::array<double, 2>> truth;
    for (double u = 0, v = 0; list >> u >> v;) truth.push_back({u, v});
    ASSERT_FALSE(truth.empty());
    const Picture before = image;
    const std::vector<FoundStar> found = FindAndRemoveStars(image);
    const auto nearest = [](double u, double v, const auto& points, auto get) {
        double best = 1e9;
        for (const auto& p : points)
            best = std::min(best, std::hypot(get(p)[0] - u, get(p)[1] - v));
        return best;
    };
    const auto ofTruth = [](const std::array<double, 2>& p) { return p; };
    const auto ofFound = [](const FoundStar& s) { return std::array<double, 2>{s.u, s.v}; };
    for (const FoundStar& s : found)
        EXPECT_LT(nearest(s.u, s.v, truth, ofTruth), 0.35) << s.u << " " << s.v;
    std::size_t hit = 0;
    for (const auto& t : truth) hit += nearest(t[0], t[1], found, ofFound) < 0.35;
    EXPECT_GE(hit, truth.size() * 9 / 10) << "of " << truth.size();
    // painted out: no pixel near a found star stays much brighter than the background
    for (const FoundStar& s : found) {
        const float* p = image.At(static_cast<int>(s.u), static_cast<int>(s.v));
        const float* was = before.At(static_cast<int>(s.u), static_cast<int>(s.v));
        EXPECT_LT(p[0] + p[1] + p[2], 0.5f * (was[0] + was[1] + was[2]));
    }
    // the smooth panoramas hold no star
    Picture nebula = Fixture("nebula.png");
    EXPECT_TRUE(FindAndRemoveStars(nebula).empty());
}

// The generated stars are Gaussian spots of 0.6 pixels; the dot that draws
// such a spot with the least squared error (found on a fine grid, in
// continuous space) reaches 1.49 pixels, a radius of 0.99.
constexpr double kTrueDotRadius = 0.99;

// Fitted, the dots are the size of the stars, and the HOD gives them that
// size, which the colour's rule misses by far.
TEST(BuilderStarsTest, DotsFittedToTheStars) {
    Picture image = Fixture("stars.png");
    const std::vector<FoundStar> found = FindAndRemoveStars(image);
    ASSERT_GE(found.size(), 28u);
    for (const FoundStar& s : found)
        EXPECT_NEAR(s.dotRadius, kTrueDotRadius, 0.2) << s.u << " " << s.v;
    const SphereMesh mesh = BuildAdaptiveMesh(image, Budget(500));
    const HodBackground hod = MeshToHod(mesh, found, image.width, image.height, {});
    ASSERT_EQ(hod.starGroups.size(), 1u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const StarPoint& star = hod.starGroups[0].stars[i];
        EXPECT_NEAR(StarDotRadius(star.size, image.width), found[i].dotRadius, 1e-6);
        EXPECT_GT(std::fabs(StarSizeFor(star.red, star.green, star.blue) - star.size), 5.0f);
    }
}

// Gaussian spots of 0.6 pixels, in pairs at 2.5 to 5 pixels apart and one
// alone, over a dim sky: each is found where it is, of its own size, and a
// higher threshold leaves out the faint.
TEST(BuilderStarsTest, ClosePairsFoundAndTheThresholdHeld) {
    Picture sky;
    sky.width = 256;
    sky.height = 128;
    sky.rgb.assign(static_cast<std::size_t>(sky.width * sky.height) * 3, 0.05f);
    struct Spot {
        double u, v, bright;
    };
    const Spot spots[] = {{40.3, 50.4, 0.9},  {42.8, 50.6, 0.8},  {100.5, 60.2, 0.9},
                          {100.7, 63.7, 0.7}, {160.2, 64.5, 0.9}, {165.2, 65.1, 0.9},
                          {210.6, 70.3, 0.35}};
    for (const Spot& s : spots) {
        for (int y = static_cast<int>(s.v) - 3; y <= static_cast<int>(s.v) + 3; ++y) {
            for (int x = static_cast<int>(s.u) - 3; x <= static_cast<int>(s.u) + 3; ++x) {
                const double du = x + 0.5 - s.u, dv = y + 0.5 - s.v;
                const auto f = static_cast<float>(s.bright * std::exp(-(du * du + dv * dv) / 0.72));
                for (int c = 0; c < 3; ++c) sky.At(x, y)[c] += f;
            }
        }
    }
    const auto foundAt = [](const std::vector<FoundStar>& found, const Spot& s) {
        for (const FoundStar& f : found) {
            if (std::hypot(f.u - s.u, f.v - s.v) < 0.35) return &f;
        }
        return static_cast<const FoundStar*>(nullptr);
    };
    Picture image = sky;
    const std::vector<FoundStar> found = FindAndRemoveStars(image);
    EXPECT_EQ(found.size(), std::size(spots));
    for (const Spot& s : spots) {
        const FoundStar* f = foundAt(found, s);
        ASSERT_NE(f, nullptr) << s.u << " " << s.v;
        EXPECT_NEAR(f->dotRadius, kTrueDotRadius, 0.3) << s.u << " " << s.v;
    }
    image = sky;
    const std::vector<FoundStar> bright = FindAndRemoveStars(image, 0.5);
    EXPECT_EQ(bright.size(), std::size(spots) - 1);
    EXPECT_EQ(foundAt(bright, spots[6]), nullptr);
}

TEST(BuilderOutputTest, StarsAsPlainOrTexturedGroup) {
    Picture image = Fixture("stars.png");
    const std::vector<FoundStar> found = FindAndRemoveStars(image);
    const SphereMesh mesh = BuildAdaptiveMesh(image, Budget(500));
    const HodBackground plain = MeshToHod(mesh, found, image.width, image.height, {});
    ASSERT_EQ(plain.starGroups.size(), 1u);
    EXPECT_EQ(plain.starGroups[0].kind, StarGroupKind::Plain);
    EXPECT_EQ(plain.starGroups[0].stars.size(), found.size());
    const HodBackground textured =
        MeshToHod(mesh, found, image.width, image.height, {false, "star.tga"});
    EXPECT_EQ(textured.starGroups[0].kind, StarGroupKind::Textured);
    EXPECT_EQ(textured.starGroups[0].textureName, "star.tga");
}

// The stars of the BTG output, loaded and converted, are those of the
// built HOD bit for bit but for their sizes, in a group of the same kind and
// name: a name longer than a loaded star keeps is cut in both alike.
TEST(BuilderOutputTest, StarGroupOfTheBtgIsThatOfTheBuiltHod) {
    Picture image = Fixture("stars.png");
    const std::vector<FoundStar> found = FindAndRemoveStars(image);
    ASSERT_FALSE(found.empty());
    const SphereMesh mesh = BuildAdaptiveMesh(image, Budget(500));
    const std::string longName = std::string(250, 'n') + "-0123456789.tga";
    for (const std::string& name : {std::string(), std::string("star.tga"), longName}) {
        SCOPED_TRACE(name.size());
        const OutputOptions output{false, name};
        const HodBackground built = MeshToHod(mesh, found, image.width, image.height, output);
        const HodBackground converted = ConvertBtgToHod(
            testing::ViewedBtg(MeshToBtg(mesh, found, image.width, image.height, output)),
            ConversionOptions{});
        ASSERT_EQ(built.starGroups.size(), 1u);
        ASSERT_EQ(converted.starGroups.size(), 1u);
        const StarGroup& a = built.starGroups[0];
        const StarGroup& b = converted.starGroups[0];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.textureName, b.textureName);
        EXPECT_EQ(a.textureName, name.substr(0, kBtgMaxNameLength));
        ASSERT_EQ(a.stars.size(), b.stars.size());
        // the sizes are fitted in the HOD; a BTG holds none, so the
        // converter's follow the colour
        std::vector<StarPoint> sa = a.stars, sb = b.stars;
        for (std::size_t i = 0; i < sb.size(); ++i) {
            EXPECT_EQ(sb[i].size, StarSizeFor(sb[i].red, sb[i].green, sb[i].blue));
            sa[i].size = sb[i].size = 0.0f;
        }
        EXPECT_EQ(std::memcmp(sa.data(), sb.data(), sa.size() * sizeof(StarPoint)), 0);
    }
}

// The BTG, loaded and converted as the converter does, gives the built
// HOD's vertex positions bit for bit and its colours within the converter's
// truncation.
TEST(BuilderOutputTest, BtgConvertsToTheBuiltHod) {
    Picture image = Fixture("planet.png");
    const SphereMesh mesh = BuildAdaptiveMesh(image, Budget(4000));
    const HodBackground built = MeshToHod(mesh, {}, image.width, image.height, {true, ""});
    const testing::ViewedBtg loaded(MeshToBtg(mesh, {}, image.width, image.height, {}));
    ConversionOptions options;
    options.halfToneOutput = 0;
    std::vector<BackgroundMesh> converted;
    ForEachBackgroundMesh(loaded, options,
                          [&](const BackgroundMesh& m) { converted.push_back(m); });
    ASSERT_EQ(converted.size(), built.meshes.size());
    for (std::size_t m = 0; m < converted.size(); ++m) {
        ASSERT_EQ(converted[m].vertices.size(), built.meshes[m].vertices.size());
        EXPECT_EQ(converted[m].indices, built.meshes[m].indices);
        for (std::size_t i = 0; i < converted[m].vertices.size(); ++i) {
            const MeshVertex& a = converted[m].vertices[i];
            const MeshVertex& b = built.meshes[m].vertices[i];
            ASSERT_EQ(FloatBits(a.x), FloatBits(b.x));
            ASSERT_EQ(FloatBits(a.y), FloatBits(b.y));
            ASSERT_EQ(FloatBits(a.z), FloatBits(b.z));
            ASSERT_LE(std::abs(a.red - b.red), 1);
            ASSERT_LE(std::abs(a.green - b.green), 1);
            ASSERT_LE(std::abs(a.blue - b.blue), 1);
        }
    }
}

// A triangle drawn linear across the canvas shows as on the sphere when it
// keeps its turn there; a long thin one near a pole, whose side bows on the
// sphere past its far corner, turns over.
TEST(BuilderOutputTest, CanvasTellsTrianglesThatTurnOver) {
    constexpr int kWidth = 256, kHeight = 128;
    const auto on = [](std::array<PanoramaPoint, 3> at) {
        std::array<Direction, 3> d;
        for (std::size_t i = 0; i < 3; ++i)
            d[i] = PanoramaToDirection(at[i].u, at[i].v, kWidth, kHeight);
        return d;
    };
    // counter-clockwise seen from the centre, as SphereMesh turns them
    const auto sphereTurn = [](const std::array<Direction, 3>& d) {
        return Dot(d[0], Cross(d[1], d[2])) < 0.0;
    };
    struct Case {
        const char* what;
        std::array<PanoramaPoint, 3> at;
        bool shows;
    };
    const Case cases[] = {
        {"small", {{{10.5, 60.5}, {10.5, 61.5}, {11.5, 60.5}}}, true},
        {"across the seam", {{{255.5, 60.5}, {255.5, 62.5}, {1.5, 61.5}}}, true},
        {"a corner on a pole", {{{10.5, 0.0}, {10.5, 5.5}, {14.5, 5.5}}}, false},
        {"thin, near the top", {{{20.5, 20.5}, {40.5, 19.5}, {60.5, 20.5}}}, false},
        {"the same, low on the canvas", {{{20.5, 60.5}, {40.5, 59.5}, {60.5, 60.5}}}, true},
        {"a twentieth of a pixel tall", {{{20.5, 64.0}, {21.5, 63.96}, {22.5, 64.0}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<Direction, 3> d = on(c.at);
        // as the mesh would hold it on the sphere
        if (!sphereTurn(d)) std::swap(d[1], d[2]);
        EXPECT_EQ(ShowsOnCanvasAsOnSphere(d, kWidth, kHeight), c.shows);
        // one the canvas shows is turned the other way on the sphere
        std::swap(d[1], d[2]);
        if (c.shows) {
            EXPECT_FALSE(ShowsOnCanvasAsOnSphere(d, kWidth, kHeight));
        }
    }
}

// A BTG of canvas triangles, its flips taking only triangles that keep
// their turn on the canvas, covers every pixel of the canvas as
// starloom-render draws it: none turned over, and no pixel centre left to
// neither triangle of an edge through it.
TEST(BuilderOutputTest, CanvasTrianglesCoverEveryPixel) {
    for (const char* fixture : {"planet.png", "filaments.png", "nebula.png"}) {
        SCOPED_TRACE(fixture);
        const Picture image = Fixture(fixture);
        MeshFit fit = Budget(6000);
        fit.colourLevels = 255;
        fit.takesFlipped = [&image](const std::array<Direction, 3>& corners) {
            return ShowsOnCanvasAsOnSphere(corners, image.width, image.height);
        };
        OutputOptions output;
        output.canvasTriangles = true;
        BtgBackground btg =
            MeshToBtg(BuildAdaptiveMesh(image, fit), {}, image.width, image.height, output);
        for (BtgVertex& v : btg.vertices) v.green = 255;
        RenderOptions options;
        options.width = image.width;
        options.drawStars = false;
        const Picture drawn = RenderBtg(testing::ViewedBtg(btg), options);
        int uncovered = 0;
        for (int y = 0; y < drawn.height; ++y) {
            for (int x = 0; x < drawn.width; ++x) uncovered += drawn.At(x, y)[1] < 0.5f;
        }
        EXPECT_EQ(uncovered, 0);
    }
}

// A converted first-game background drawn to a panorama, built back and
// drawn again.
TEST(BuilderOutputTest, ConvertedBackgroundSurvivesTheRoundTrip) {
    const HodBackground converted =
        ConvertBtgToHod(testing::ViewBtgFile(STARLOOM_SAMPLE), ConversionOptions{});
    RenderOptions render;
    render.width = 1024;
    render.drawStars = false;
    const Picture drawn = RenderHod(converted, render);
    const HodBackground rebuilt =
        MeshToHod(BuildAdaptiveMesh(drawn, Budget(75000)), {}, drawn.width, drawn.height, {});
    const Fidelity f = ComparePictures(drawn, RenderHod(rebuilt, render));
    std::printf("round trip of the sample: PSNR %.2f dB\n", f.psnrAll);
    EXPECT_GT(f.psnrAll, 40.0);
}

struct RefusalCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    ImageError expected;
};

std::vector<std::uint8_t> TgaHeader(int type, int width, int height, int bits) {
    std::vector<std::uint8_t> h(18, 0);
    h[2] = static_cast<std::uint8_t>(type);
    h[12] = static_cast<std::uint8_t>(width & 0xFF);
    h[13] = static_cast<std::uint8_t>(width >> 8);
    h[14] = static_cast<std::uint8_t>(height & 0xFF);
    h[15] = static_cast<std::uint8_t>(height >> 8);
    h[16] = static_cast<std::uint8_t>(bits);
    return h;
}

std::uint32_t Crc(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// A PNG of well-formed chunks, each with its checksum.
std::vector<std::uint8_t> PngOf(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    for (const auto& [type, data] : chunks) {
        be32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), data.begin(), data.end());
        be32(Crc(out, start));
    }
    return out;
}

// A background drawn as a cube map (faces or the cross, as starloom-render
// draws them) and built again shows the background's panorama far better
// than a uniform grid of the same budget does.
TEST(BuilderCubeMapTest, RenderedCubeMapBuildsBackItsSky) {
    constexpr std::size_t kFaces = 2000;
    const HodBackground first = MeshToHod(BuildAdaptiveMesh(Fixture("planet.png"), Budget(kFaces)),
                                          {}, 256, 128, OutputOptions{});
    RenderOptions options;
    options.width = 256;
    options.drawStars = false;
    const Picture panorama = RenderHod(first, options);
    std::array<Picture, 6> faces;
    for (const CubeFace face : kCubeFaces)
        faces[static_cast<std::size_t>(face)] =
            RenderHodView(first, options, CubeFaceFrame(face, 64));
    const std::array<Picture, 6> fromCross = SplitCubeCross(CubeCross(faces));
    for (std::size_t f = 0; f < 6; ++f) EXPECT_EQ(fromCross[f].rgb, faces[f].rgb) << "face " << f;

    const Picture resampled = CubeMapToPanorama(faces, 256);
    ASSERT_EQ(resampled.width, 256);
    ASSERT_EQ(resampled.height, 128);
    MeshFit fit = Budget(kFaces);
    fit.colourLevels = 127;
    const HodBackground built =
        MeshToHod(BuildAdaptiveMesh(resampled, fit), {}, 256, 128, OutputOptions{});
    const HodBackground grid =
        MeshToHod(BuildUniformMesh(panorama, fit), {}, 256, 128, OutputOptions{});
    const double fromCube = MeasureFidelity(panorama, built, false).psnrAll;
    const double uniform = MeasureFidelity(panorama, grid, false).psnrAll;
    EXPECT_GT(fromCube, uniform + 3.0)
        << "from the cube map " << fromCube << " dB, grid " << uniform;
    EXPECT_GT(fromCube, 40.0);
}

// The same sky drawn as a panorama and as a cube map, each built again:
// against the sky drawn four times finer (the truth both sample), the cube
// map's build is within half a decibel of the panorama's. Faces of a quarter
// of the panorama's width (what starloom-render draws at one width) hold
// fewer pixels than it, and the thin filaments are lost where the faces are
// read softly.
TEST(BuilderCubeMapTest, CubeMapRoundTripMatchesThePanorama) {
    struct Case {
        const char* fixture;
        int faceSize;
        std::size_t faces;
    };
    const Case cases[] = {
        {"filaments.png", 128, 3000}, {"nebula.png", 128, 3000}, {"filaments.png", 64, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ", faces of " + std::to_string(c.faceSize) + ", " +
                     std::to_string(c.faces) + " faces");
        const HodBackground sky = MeshToHod(BuildAdaptiveMesh(Fixture(c.fixture), Budget(8000)), {},
                                            256, 128, OutputOptions{});
        RenderOptions options;
        options.drawStars = false;
        options.width = 256;
        const Picture panorama = RenderHod(sky, options);
        std::array<Picture, 6> faces;
        for (const CubeFace face : kCubeFaces)
            faces[static_cast<std::size_t>(face)] =
                RenderHodView(sky, options, CubeFaceFrame(face, c.faceSize));
        options.width = 1024;
        const Picture truth = RenderHod(sky, options);
        const auto built = [&](const Picture& from) {
            const HodBackground b = MeshToHod(BuildAdaptiveMesh(from, Budget(c.faces)), {},
                                              from.width, from.height, OutputOptions{});
            return MeasureFidelity(truth, b, false).psnrAll;
        };
        const double fromPanorama = built(panorama);
        const double fromCube = built(CubeMapToPanorama(faces, CubePanoramaWidth(c.faceSize)));
        EXPECT_GT(fromCube, fromPanorama - 0.5) << "panorama " << fromPanorama << " dB";
    }
}

TEST(PanoramaImageTest, RefusesBadImages) {
    const std::vector<std::uint8_t> png = FixtureBytes("planet.png");
    const std::vector<std::uint8_t> plain = FixtureBytes("filaments.tga");
    const std::vector<std::uint8_t> encoded = FixtureBytes("planet.tga");
    std::vector<std::uint8_t> badCrc = png;
    badCrc[png.size() / 2] ^= 0x40;
    std::vector<std::uint8_t> grey = png;
    grey[25] = 0;  // IHDR colour type: greyscale (its checksum is then wrong too, but read after)
    std::vector<std::uint8_t> tall = TgaHeader(2, 64, 64, 24);
    tall.resize(18 + 64 * 64 * 3);
    // 16384 x 8192 claimed, ten bytes of data: refused before anything is
    // allocated for the picture
    const std::vector<std::uint8_t> hollow =
        PngOf({{"IHDR", {0, 0, 0x40, 0, 0, 0, 0x20, 0, 8, 2, 0, 0, 0}},
               {"IDAT", {0x78, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8}},
               {"IEND", {}}});
    const RefusalCase cases[] = {
        {"PNG too short for its size", hollow, ImageError::Corrupt},
        {"empty", {}, ImageError::Truncated},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!',
          '!'},
         ImageError::UnknownFormat},
        {"PNG cut in its data",
         {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)},
         ImageError::Truncated},
        {"PNG without its end", {png.begin(), png.end() - 12}, ImageError::Truncated},
        {"PNG cut in its signature", {png.begin(), png.begin() + 5}, ImageError::UnknownFormat},
        {"PNG with a damaged byte", badCrc, ImageError::Corrupt},
        {"PNG of another colour type", grey, ImageError::Corrupt},
        {"plain TGA cut", {plain.begin(), plain.end() - 1}, ImageError::Truncated},
        {"encoded TGA cut", {encoded.begin(), encoded.end() - 2}, ImageError::Truncated},
        {"16-bit TGA", TgaHeader(2, 64, 32, 16), ImageError::Unsupported},
        {"zero width", TgaHeader(2, 0, 32, 24), ImageError::ZeroSize},
        {"too large", TgaHeader(10, 20000, 10000, 24), ImageError::TooLarge},
        {"too small", TgaHeader(2, 8, 4, 24), ImageError::TooSmall},
        {"not 2:1", tall, ImageError::NotTwoToOne},
    };
    for (const RefusalCase& c : cases) {
        const ImageReadResult read = DecodePanoramaImage(c.bytes, false);
        EXPECT_EQ(read.error, c.expected) << c.what << ": " << read.detail;
        EXPECT_TRUE(read.picture.rgb.empty()) << c.what;
        EXPECT_FALSE(DescribeImageError(read).empty());
    }
    EXPECT_EQ(DecodePanoramaImage(tall, true).error, ImageError::None);
}

// A 16 x 8 picture whose every pixel differs from its mirror images in
// either direction.
std::array<std::uint8_t, 3> PatternPixel(int x, int y) {
    return {static_cast<std::uint8_t>(16 * x + 3), static_cast<std::uint8_t>(32 * y + 5),
            static_cast<std::uint8_t>(7 * x + 11 * y)};
}

struct TgaLayout {
    int type = 2;  // 2 plain, 10 run-length encoded
    int bits = 24;
    int descriptor = 0x20;  // 0x20 top to bottom, 0x10 right to left, low bits alpha
    int idLength = 0;
    int mapType = 0;  // a map of two 24-bit entries when 1
};

// The pattern written as a TGA in the layout's order: raw packets of one row
// when encoded, so that a mirrored or flipped decode shows in every pixel.
std::vector<std::uint8_t> PatternTga(const TgaLayout& layout) {
    constexpr int kWidth = 16, kHeight = 8;
    std::vector<std::uint8_t> bytes = TgaHeader(layout.type, kWidth, kHeight, layout.bits);
    bytes[0] = static_cast<std::uint8_t>(layout.idLength);
    bytes[17] = static_cast<std::uint8_t>(layout.descriptor);
    if (layout.mapType != 0) {
        bytes[1] = 1;
        bytes[5] = 2;
        bytes[7] = 24;
    }
    bytes.insert(bytes.end(), static_cast<std::size_t>(layout.idLength), 'i');
    if (layout.mapType != 0) bytes.insert(bytes.end(), 6, 0x7F);
    const bool topDown = (layout.descriptor & 0x20) != 0;
    const bool rightToLeft = (layout.descriptor & 0x10) != 0;
    for (int row = 0; row < kHeight; ++row) {
        const int y = topDown ? row : kHeight - 1 - row;
        if (layout.type == 10) bytes.push_back(kWidth - 1);
        for (int column = 0; column < kWidth; ++column) {
            const int x = rightToLeft ? kWidth - 1 - column : column;
            const std::array<std::uint8_t, 3> rgb = PatternPixel(x, y);
            bytes.insert(bytes.end(), {rgb[2], rgb[1], rgb[0]});
            if (layout.bits == 32) bytes.push_back(0xFF);
        }
    }
    return bytes;
}

TEST(PanoramaImageTest, TgaRowsComeInTheOrderTheFileMeans) {
    struct Case {
        const char* what;
        TgaLayout layout;
    };
    const Case cases[] = {
        {"top down", {.descriptor = 0x20}},
        {"bottom up", {.descriptor = 0x00}},
        {"top down, right to left", {.descriptor = 0x30}},
        {"bottom up, right to left", {.descriptor = 0x10}},
        {"encoded, bottom up, right to left", {.type = 10, .descriptor = 0x10}},
        {"32-bit, right to left, 8 alpha bits", {.bits = 32, .descriptor = 0x38}},
        {"encoded 32-bit, bottom up", {.type = 10, .bits = 32, .descriptor = 0x08}},
        {"with an image id", {.descriptor = 0x10, .idLength = 5}},
    };
    for (const Case& c : cases) {
        const ImageReadResult read = DecodePanoramaImage(PatternTga(c.layout), false);
        ASSERT_EQ(read.error, ImageError::None) << c.what << ": " << read.detail;
        ASSERT_EQ(read.picture.width, 16) << c.what;
        ASSERT_EQ(read.picture.height, 8) << c.what;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const std::array<std::uint8_t, 3> expected = PatternPixel(x, y);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(read.picture.At(x, y)[k], static_cast<float>(expected[k] / 255.0))
                        << c.what << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(PanoramaImageTest, TgaKindsTakenAndRefused) {
    struct Case {
        const char* what;
        TgaLayout layout;
        ImageError expected;
        const char* says;  // in the message of a refusal
    };
    const Case cases[] = {
        {"24-bit plain", {}, ImageError::None, ""},
        {"32-bit plain", {.bits = 32}, ImageError::None, ""},
        {"24-bit encoded", {.type = 10}, ImageError::None, ""},
        {"32-bit encoded", {.type = 10, .bits = 32}, ImageError::None, ""},
        // the decoder takes no true-colour image with a colour map, though
        // the format allows one: refused, saying so
        {"true colour with a colour map",
         {.mapType = 1},
         ImageError::Unsupported,
         "a true-colour TGA that also holds a colour map"},
        {"encoded true colour with a colour map",
         {.type = 10, .mapType = 1},
         ImageError::Unsupported,
         "a true-colour TGA that also holds a colour map"},
        {"colour-mapped of 16-bit indices",
         {.type = 1, .bits = 16, .mapType = 1},
         ImageError::Unsupported,
         "a colour-mapped TGA of 16-bit indices"},
        {"grey of 16 bits", {.type = 3, .bits = 16}, ImageError::Unsupported, "a grey TGA of 16"},
        {"grey with a colour map",
         {.type = 11, .bits = 8, .mapType = 1},
         ImageError::Unsupported,
         "a grey TGA that also holds a colour map"},
        {"16-bit", {.bits = 16}, ImageError::Unsupported, "a true-colour TGA of 16 bits per pixel"},
    };
    for (const Case& c : cases) {
        const ImageReadResult read = DecodePanoramaImage(PatternTga(c.layout), false);
        EXPECT_EQ(read.error, c.expected) << c.what << ": " << read.detail;
        const std::string message = DescribeImageError(read);
        if (c.expected == ImageError::None) {
            EXPECT_EQ(read.picture.rgb.size(), 16u * 8u * 3u) << c.what;
        } else {
            EXPECT_EQ(message.rfind("unsupported image: ", 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        }
    }
}

// zlib data in stored blocks, as an encoder that does not compress writes it.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(n & 0xFF),
                    static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n & 0xFF),
                    static_cast<std::uint8_t>((~n >> 8) & 0xFF)});
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

constexpr int kKindWidth = 16, kKindHeight = 8;

// A 16 x 8 PNG of the colour type and depth whose samples (a pixel's
// channels in order, at most 16 bits each) sample gives, packed as the
// format packs them, unfiltered; PLTE before the data when palette is given.
std::vector<std::uint8_t> HandPng(int colourType, int depth,
                                  const std::function<std::vector<int>(int, int)>& sample,
                                  const std::vector<std::uint8_t>& palette = {}) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < kKindHeight; ++y) {
        raw.push_back(0);  // filter: none
        int bits = 0, pending = 0;
        for (int x = 0; x < kKindWidth; ++x) {
            for (const int v : sample(x, y)) {
                if (depth == 16) {
                    raw.insert(raw.end(), {static_cast<std::uint8_t>(v >> 8),
                                           static_cast<std::uint8_t>(v & 0xFF)});
                    continue;
                }
                pending = pending << depth | v;
                bits += depth;
                if (bits == 8) {
                    raw.push_back(static_cast<std::uint8_t>(pending));
                    bits = pending = 0;
                }
            }
        }
        if (bits != 0) raw.push_back(static_cast<std::uint8_t>(pending << (8 - bits)));
    }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks = {
        {"IHDR",
         {0, 0, 0, kKindWidth, 0, 0, 0, kKindHeight, static_cast<std::uint8_t>(depth),
          static_cast<std::uint8_t>(colourType), 0, 0, 0}}};
    if (!palette.empty()) chunks.push_back({"PLTE", palette});
    chunks.push_back({"IDAT", StoredZlib(raw)});
    chunks.push_back({"IEND", {}});
    return PngOf(chunks);
}

// Samples that take every branch of the filters' predictors, the ties of
// the Paeth predictor too (the green and blue channels' few values).
std::array<int, 3> Speckled(int x, int y) {
    const auto at = [x, y](int k) { return ((x * 37 + y * 91 + k * 53) ^ (x * y * 7)) & 255; };
    return {at(0), at(1) % 7, at(2) % 5};
}

// A 16 x 8 8-bit RGB PNG of Speckled, row y filtered by type (first + y) % 5
// (5: a type PNG does not have, on the last row), its zlib stream cut over
// three IDAT chunks with an ancillary chunk between them; a tRNS chunk
// before them when transparent.
std::vector<std::uint8_t> FilteredRgbPng(int first, bool transparent = false,
                                         bool badFilter = false) {
    constexpr int kStride = kKindWidth * 3;
    const auto sample = [](int x, int y, int k) {
        return x < 0 || y < 0 ? 0 : Speckled(x, y)[static_cast<std::size_t>(k)];
    };
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < kKindHeight; ++y) {
        const int filter = badFilter && y == kKindHeight - 1 ? 5 : (first + y) % 5;
        raw.push_back(static_cast<std::uint8_t>(filter));
        for (int i = 0; i < kStride; ++i) {
            const int x = i / 3, k = i % 3;
            const int a = sample(x - 1, y, k), b = sample(x, y - 1, k), c = sample(x - 1, y - 1, k);
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
            raw.push_back(static_cast<std::uint8_t>(sample(x, y, k) - predicted[filter % 5]));
        }
    }
    const std::vector<std::uint8_t> stream = StoredZlib(raw);
    const auto part = [&stream](std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                         stream.begin() + static_cast<std::ptrdiff_t>(to));
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks = {
        {"IHDR", {0, 0, 0, kKindWidth, 0, 0, 0, kKindHeight, 8, 2, 0, 0, 0}}};
    if (transparent) chunks.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
    chunks.push_back({"IDAT", part(0, 7)});
    chunks.push_back({"tEXt", {'a', 0, 'b'}});
    chunks.push_back({"IDAT", part(7, 200)});
    chunks.push_back({"IDAT", part(200, stream.size())});
    chunks.push_back({"IEND", {}});
    return PngOf(chunks);
}

// A TGA of the pattern through a colour map of one entry per pixel (index
// y * 16 + x), or of the pattern's red channel as grey.
std::vector<std::uint8_t> MappedOrGreyTga(bool mapped, bool encoded) {
    std::vector<std::uint8_t> bytes =
        TgaHeader(mapped ? (encoded ? 9 : 1) : (encoded ? 11 : 3), kKindWidth, kKindHeight, 8);
    bytes[17] = 0x20;  // top to bottom
    if (mapped) {
        bytes[1] = 1;
        bytes[5] = kKindWidth * kKindHeight;
        bytes[7] = 24;
        for (int i = 0; i < kKindWidth * kKindHeight; ++i) {
            const std::array<std::uint8_t, 3> rgb = PatternPixel(i % kKindWidth, i / kKindWidth);
            bytes.insert(bytes.end(), {rgb[2], rgb[1], rgb[0]});
        }
    }
    for (int y = 0; y < kKindHeight; ++y) {
        if (encoded) bytes.push_back(kKindWidth - 1);
        for (int x = 0; x < kKindWidth; ++x)
            bytes.push_back(
                static_cast<std::uint8_t>(mapped ? y * kKindWidth + x : PatternPixel(x, y)[0]));
    }
    return bytes;
}

void AppendBe16(std::vector<std::uint8_t>& out, int v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)});
}

// A progressive grey JPEG of 16 x 8 in two flat blocks of the given grey
// levels: a first DC scan and a first AC scan that ends every block at once.
// The DC table codes each category k as the four bits of k; the quantiser
// of 8 makes a coefficient step one grey level.
std::vector<std::uint8_t> ProgressiveJpeg(int left, int right, int precision = 8) {
    std::vector<std::uint8_t> j = {0xFF, 0xD8};
    j.insert(j.end(), {0xFF, 0xDB});  // quantisation table 0, all 8
    AppendBe16(j, 67);
    j.push_back(0);
    j.insert(j.end(), 64, 8);
    j.insert(j.end(), {0xFF, 0xC2});  // progressive frame: 8 bits, 8 high, 16 wide, one component
    AppendBe16(j, 11);
    j.push_back(static_cast<std::uint8_t>(precision));
    AppendBe16(j, kKindHeight);
    AppendBe16(j, kKindWidth);
    j.insert(j.end(), {1, 1, 0x11, 0});
    j.insert(j.end(), {0xFF, 0xC4});  // DC table 0: categories 0..11 in four bits each
    AppendBe16(j, 2 + 17 + 12);
    j.push_back(0x00);
    for (int length = 1; length <= 16; ++length) j.push_back(length == 4 ? 12 : 0);
    for (int k = 0; k < 12; ++k) j.push_back(static_cast<std::uint8_t>(k));
    j.insert(j.end(), {0xFF, 0xC4});  // AC table 0: the end of block, one bit
    AppendBe16(j, 2 + 17 + 1);
    j.push_back(0x10);
    for (int length = 1; length <= 16; ++length) j.push_back(length == 1 ? 1 : 0);
    j.push_back(0x00);
    // the DC scan: each block's difference from the one before
    j.insert(j.end(), {0xFF, 0xDA});
    AppendBe16(j, 8);
    j.insert(j.end(), {1, 1, 0x00, 0, 0, 0});
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int n) {
        bits = bits << n | (value & ((1u << n) - 1));
        count += n;
    };
    int previous = 0;
    for (const int level : {left, right}) {
        const int diff = (level - 128) - previous;
        previous = level - 128;
        int category = 0;
        while ((std::abs(diff) >> category) != 0) ++category;
        put(static_cast<std::uint32_t>(category), 4);
        if (category > 0) put(static_cast<std::uint32_t>(diff > 0 ? diff : diff - 1), category);
    }
    put(0xFF, (8 - count % 8) % 8);
    for (int at = count - 8; at >= 0; at -= 8) {
        j.push_back(static_cast<std::uint8_t>(bits >> at));
        if (j.back() == 0xFF) j.push_back(0x00);
    }
    // the AC scan: one end of block each, padded with ones
    j.insert(j.end(), {0xFF, 0xDA});
    AppendBe16(j, 8);
    j.insert(j.end(), {1, 1, 0x00, 1, 63, 0});
    j.push_back(0x3F);
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// A 16 x 8 Radiance picture of one exponent, its mantissas those of the
// pattern: flat rows, or each row run-length encoded with a run of one and
// a literal of the rest in each channel.
std::vector<std::uint8_t> RadiancePicture(int exponent, bool runLength,
                                          const std::string& layout = "-Y 8 +X 16") {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + layout + "\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < kKindHeight; ++y) {
        std::array<std::array<std::uint8_t, kKindWidth>, 4> channels{};
        for (int x = 0; x < kKindWidth; ++x) {
            const std::array<std::uint8_t, 3> m = PatternPixel(x, y);
            channels[0][x] = m[0], channels[1][x] = m[1], channels[2][x] = m[2];
            channels[3][x] = static_cast<std::uint8_t>(exponent);
        }
        if (!runLength) {
            for (int x = 0; x < kKindWidth; ++x)
                for (int k = 0; k < 4; ++k) bytes.push_back(channels[k][x]);
            continue;
        }
        bytes.insert(bytes.end(), {2, 2, 0, kKindWidth});
        for (auto& channel : channels) {
            bytes.insert(bytes.end(), {129, channel[0], kKindWidth - 1});
            bytes.insert(bytes.end(), channel.begin() + 1, channel.end());
        }
    }
    return bytes;
}

std::vector<std::uint8_t> JpegOfPattern() {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < kKindHeight; ++y)
        for (int x = 0; x < kKindWidth; ++x)
            for (int k = 0; k < 3; ++k)
                rgb.push_back(static_cast<std::uint8_t>(60 + 8 * x + 30 * k));
    std::vector<std::uint8_t> out;
    detail::EncodeJpegRgb(
        kKindWidth, kKindHeight, rgb.data(), 95,
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
            bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data),
                          static_cast<std::uint8_t*>(data) + size);
        },
        &out);
    return out;
}

// Every kind of image taken, each decoded to the picture it holds: exactly
// (8-bit samples / 255, or the exposed Radiance values) or, for the lossy
// baseline JPEG, within a few levels.
TEST(PanoramaImageTest, EveryKindTakenAsThePictureItHolds) {
    using Expect = std::function<std::array<double, 3>(int, int)>;
    const auto bytes8 = [](const std::function<std::array<int, 3>(int, int)>& rgb) -> Expect {
        return [rgb](int x, int y) {
            const std::array<int, 3> c = rgb(x, y);
            return std::array<double, 3>{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
        };
    };
    const auto grey = [](int v) { return std::array<int, 3>{v, v, v}; };
    // 16-bit samples whose nearest 8-bit value differs from their high byte
    const int wide[4] = {0x8100, 0xFF00, 0x0081, 0x0080};
    const int narrowed[4] = {128, 254, 1, 0};
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(),
                       {static_cast<std::uint8_t>(17 * i), static_cast<std::uint8_t>(255 - 9 * i),
                        static_cast<std::uint8_t>(i * i)});
    const auto entry = [&palette](int i) {
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        return std::array<int, 3>{palette[at], palette[at + 1], palette[at + 2]};
    };
    const auto pattern = [](int x, int y) {
        const std::array<std::uint8_t, 3> p = PatternPixel(x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto mantissas = [](double scale) -> Expect {
        return [scale](int x, int y) {
            const std::array<std::uint8_t, 3> p = PatternPixel(x, y);
            return std::array<double, 3>{std::min(1.0, p[0] * scale), std::min(1.0, p[1] * scale),
                                         std::min(1.0, p[2] * scale)};
        };
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Expect expected;
        double exposure = 0.0;
        double tolerance = 0.0;
    };
    const Case cases[] = {
        {"grey PNG, 8 bits",
         HandPng(0, 8, [](int x, int y) { return std::vector<int>{(16 * x + 2 * y) & 255}; }),
         bytes8([&](int x, int y) { return grey((16 * x + 2 * y) & 255); })},
        {"grey PNG, 1 bit",
         HandPng(0, 1, [](int x, int y) { return std::vector<int>{(x + y) & 1}; }),
         bytes8([&](int x, int y) { return grey(255 * ((x + y) & 1)); })},
        {"grey PNG, 2 bits",
         HandPng(0, 2, [](int x, int y) { return std::vector<int>{(x + y) & 3}; }),
         bytes8([&](int x, int y) { return grey(85 * ((x + y) & 3)); })},
        {"grey PNG, 4 bits",
         HandPng(0, 4, [](int x, int y) { return std::vector<int>{(x + 2 * y) & 15}; }),
         bytes8([&](int x, int y) { return grey(17 * ((x + 2 * y) & 15)); })},
        {"grey PNG, 16 bits, rounded",
         HandPng(0, 16, [&](int x, int y) { return std::vector<int>{wide[(x + y) % 4]}; }),
         bytes8([&](int x, int y) { return grey(narrowed[(x + y) % 4]); })},
        {"grey PNG with alpha, 8 bits",
         HandPng(4, 8,
                 [](int x, int y) {
                     return std::vector<int>{(7 * x + y) & 255, 16 * y};
                 }),
         bytes8([&](int x, int y) { return grey((7 * x + y) & 255); })},
        {"RGB PNG, 16 bits, rounded",
         HandPng(2, 16,
                 [&](int x, int y) {
                     return std::vector<int>{wide[(x + y) % 4], wide[(x + 1) % 4], wide[y % 4]};
                 }),
         bytes8([&](int x, int y) {
             return std::array<int, 3>{narrowed[(x + y) % 4], narrowed[(x + 1) % 4],
                                       narrowed[y % 4]};
         })},
        {"RGBA PNG, 16 bits",
         HandPng(6, 16,
                 [&](int x, int y) {
                     return std::vector<int>{wide[x % 4], wide[y % 4], wide[(x + y) % 4], 0x1234};
                 }),
         bytes8([&](int x, int y) {
             return std::array<int, 3>{narrowed[x % 4], narrowed[y % 4], narrowed[(x + y) % 4]};
         })},
        {"RGB PNG, 8 bits, filtered from type 0", FilteredRgbPng(0), bytes8(Speckled)},
        {"RGB PNG, 8 bits, filtered from type 1", FilteredRgbPng(1), bytes8(Speckled)},
        {"RGB PNG, 8 bits, filtered from type 2", FilteredRgbPng(2), bytes8(Speckled)},
        {"RGB PNG, 8 bits, filtered from type 3", FilteredRgbPng(3), bytes8(Speckled)},
        {"RGB PNG, 8 bits, filtered from type 4", FilteredRgbPng(4), bytes8(Speckled)},
        {"RGB PNG, 8 bits, transparent colour", FilteredRgbPng(4, true), bytes8(Speckled)},
        {"palette PNG, 8 bits",
         HandPng(
             3, 8, [](int x, int y) { return std::vector<int>{(x + 3 * y) % 16}; }, palette),
         bytes8([&](int x, int y) { return entry((x + 3 * y) % 16); })},
        {"palette PNG, 4 bits",
         HandPng(
             3, 4, [](int x, int y) { return std::vector<int>{(5 * x + y) % 16}; }, palette),
         bytes8([&](int x, int y) { return entry((5 * x + y) % 16); })},
        {"colour-mapped TGA", MappedOrGreyTga(true, false), bytes8(pattern)},
        {"colour-mapped TGA, run-length encoded", MappedOrGreyTga(true, true), bytes8(pattern)},
        {"grey TGA", MappedOrGreyTga(false, false),
         bytes8([&](int x, int y) { return grey(PatternPixel(x, y)[0]); })},
        {"grey TGA, run-length encoded", MappedOrGreyTga(false, true),
         bytes8([&](int x, int y) { return grey(PatternPixel(x, y)[0]); })},
        {"progressive JPEG", ProgressiveJpeg(40, 200),
         bytes8([&](int x, int) { return grey(x < 8 ? 40 : 200); })},
        {"baseline JPEG", JpegOfPattern(), bytes8([](int x, int) {
             return std::array<int, 3>{60 + 8 * x, 90 + 8 * x, 120 + 8 * x};
         }),
         0.0, 4.0 / 255.0},
        // exponent 128 holds mantissa / 256
        {"Radiance, flat rows", RadiancePicture(128, false), mantissas(1.0 / 256)},
        {"Radiance, run-length rows, exposure -2", RadiancePicture(130, true), mantissas(1.0 / 256),
         -2.0},
        {"Radiance, exposure +1, clamped", RadiancePicture(128, true), mantissas(1.0 / 128), 1.0},
        {"Radiance, exposure +0.5", RadiancePicture(128, false),
         mantissas(1.4142135623730951 / 256), 0.5, 1e-6},
    };
    for (const Case& c : cases) {
        const ImageReadResult read = DecodePanoramaImage(c.bytes, false, c.exposure);
        ASSERT_EQ(read.error, ImageError::None) << c.what << ": " << read.detail;
        ASSERT_EQ(read.picture.width, kKindWidth) << c.what;
        ASSERT_EQ(read.picture.height, kKindHeight) << c.what;
        EXPECT_TRUE(read.samples.rgb.empty()) << c.what;
        // the samples alone, whose values are the picture; a Radiance picture's values
        const ImageReadResult samples = DecodePanoramaSamples(c.bytes, false, c.exposure);
        ASSERT_EQ(samples.error, ImageError::None) << c.what;
        ASSERT_EQ(samples.radiance, read.radiance) << c.what;
        EXPECT_EQ(samples.samples.rgb.empty(), read.radiance) << c.what;
        EXPECT_EQ(samples.picture.rgb.empty(), !read.radiance) << c.what;
        EXPECT_EQ(read.radiance ? samples.picture.rgb : PictureOfSamples(samples.samples).rgb,
                  read.picture.rgb)
            << c.what;
        for (int y = 0; y < kKindHeight; ++y) {
            for (int x = 0; x < kKindWidth; ++x) {
                const std::array<double, 3> expected = c.expected(x, y);
                for (int k = 0; k < 3; ++k) {
                    if (c.tolerance == 0.0) {
                        ASSERT_EQ(read.picture.At(x, y)[k], static_cast<float>(expected[k]))
                            << c.what << " at " << x << ", " << y << " channel " << k;
                    } else {
                        ASSERT_NEAR(read.picture.At(x, y)[k], expected[k], c.tolerance)
                            << c.what << " at " << x << ", " << y << " channel " << k;
                    }
                }
            }
        }
    }
}

// An 8-bit RGB PNG whose Paeth rows meet every neighbourhood a sample can
// have: each pair of rows gives, at each pair of pixels and in each channel,
// one (left, up, upper-left) of all 256^3 for the second row's odd pixel
// (the upper row filtered by each type in turn). Decoded on one thread and
// on several, rows going down the picture together, to the same samples.
TEST(PanoramaImageTest, PaethRowsTakeEveryNeighbourhoodOnAnyThreads) {
    constexpr int kWidth = 8192, kPairs = 4096;
    constexpr std::uint32_t kTriples = 1u << 24;
    constexpr int kHeight = 2 * ((kTriples + 3 * kPairs - 1) / (3 * kPairs));
    constexpr std::size_t kStride = 3 * static_cast<std::size_t>(kWidth);
    std::vector<std::uint8_t> picture(kStride * kHeight);
    for (int row = 0; row < kHeight / 2; ++row) {
        std::uint8_t* upper = picture.data() + 2 * static_cast<std::size_t>(row) * kStride;
        std::uint8_t* lower = upper + kStride;
        for (int pair = 0; pair < kPairs; ++pair) {
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t t = (static_cast<std::uint32_t>(row * kPairs + pair) * 3 +
                                         static_cast<std::uint32_t>(k)) %
                                        kTriples;
                const std::size_t at = 6 * static_cast<std::size_t>(pair) + k;
                upper[at] = static_cast<std::uint8_t>(t & 255);                 // upper-left
                upper[at + 3] = static_cast<std::uint8_t>((t >> 8) & 255);      // up
                lower[at] = static_cast<std::uint8_t>(t >> 16);                 // left
                lower[at + 3] = static_cast<std::uint8_t>((t >> 3) * 7 & 255);  // anything
            }
        }
    }
    std::vector<std::uint8_t> raw;
    raw.reserve((kStride + 1) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const int filter = y % 2 == 1 ? 4 : (y / 2) % 5;
        raw.push_back(static_cast<std::uint8_t>(filter));
        const std::uint8_t* here = picture.data() + static_cast<std::size_t>(y) * kStride;
        for (std::size_t i = 0; i < kStride; ++i) {
            const int a = i < 3 ? 0 : here[i - 3];
            const int b = y == 0 ? 0 : here[i - kStride];
            const int c = i < 3 || y == 0 ? 0 : here[i - kStride - 3];
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[5] = {0, a, b, (a + b) / 2, paeth};
            raw.push_back(static_cast<std::uint8_t>(here[i] - predicted[filter]));
        }
    }
    const std::vector<std::uint8_t> png = PngOf(
        {{"IHDR",
          {0, 0, kWidth >> 8, kWidth & 255, 0, 0, kHeight >> 8, kHeight & 255, 8, 2, 0, 0, 0}},
         {"IDAT", StoredZlib(raw)},
         {"IEND", {}}});
    for (const unsigned threads : {1u, 3u, 16u}) {
        const ImageReadResult read = DecodePanoramaSamples(png, true, 0.0, threads);
        ASSERT_EQ(read.error, ImageError::None) << threads << " threads: " << read.detail;
        ASSERT_EQ(read.samples.width, kWidth);
        ASSERT_EQ(read.samples.height, kHeight);
        const auto wrong = std::mismatch(picture.begin(), picture.end(), read.samples.rgb.begin(),
                                         read.samples.rgb.end());
        EXPECT_TRUE(wrong.first == picture.end())
            << threads << " threads: sample " << (wrong.first - picture.begin()) << " is "
            << int(*wrong.second) << ", not " << int(*wrong.first);
    }
}

constexpr std::array<std::uint8_t, 2> kScanMarker = {0xFF, 0xDA};

// Each kind refused before the decoder sees it, saying what it is and, for
// a kind not taken, what is.
TEST(PanoramaImageTest, RefusesWhatItCannotTakeSayingWhat) {
    const std::vector<std::uint8_t> jpeg = ProgressiveJpeg(40, 200);
    const auto withFrame = [&jpeg](std::uint8_t code) {
        std::vector<std::uint8_t> b = jpeg;
        b[2 + 69 + 1] = code;  // after the quantisation table
        return b;
    };
    std::vector<std::uint8_t> hollowJpeg = ProgressiveJpeg(40, 200);
    hollowJpeg[2 + 69 + 5] = 0x20;  // 8192 high
    hollowJpeg[2 + 69 + 6] = 0;
    hollowJpeg[2 + 69 + 7] = 0x40;  // 16384 wide
    hollowJpeg[2 + 69 + 8] = 0;
    // more codes than a table holds: the decoder once wrote past its table
    std::vector<std::uint8_t> manyCodes = ProgressiveJpeg(40, 200);
    manyCodes[2 + 69 + 13 + 4 + 1 + 15] = 250;  // the DC table's count of 16-bit codes
    // the AC scan on table 1, which no segment defines: the decoder would
    // read a table it never set
    std::vector<std::uint8_t> undefinedTable = jpeg;
    const auto lastScan =
        std::find_end(jpeg.begin(), jpeg.end(), kScanMarker.begin(), kScanMarker.end());
    undefinedTable[static_cast<std::size_t>(lastScan - jpeg.begin()) + 6] = 0x01;
    std::vector<std::uint8_t> badRun = RadiancePicture(128, true);
    badRun[badRun.size() - 70] = 16;  // the last row's first literal, one past its width
    const std::vector<std::uint8_t> hdr = RadiancePicture(128, true);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ImageError expected;
        const char* says;
    };
    const Case cases[] = {
        {"palette PNG of 16 bits", HandPng(3, 16, [](int, int) { return std::vector<int>{0}; }),
         ImageError::Corrupt, "bit depth 16 is not one a palette PNG can have"},
        {"PNG of colour type 5", HandPng(5, 8, [](int, int) { return std::vector<int>{0}; }),
         ImageError::Corrupt, "colour type 5 is not one a PNG can have"},
        {"RGB PNG with a row of filter type 5", FilteredRgbPng(0, false, true), ImageError::Corrupt,
         "the image data cannot be decoded"},
        {"lossless JPEG", withFrame(0xC3), ImageError::Unsupported,
         "a lossless JPEG (taken: baseline and progressive JPEG"},
        {"arithmetic JPEG", withFrame(0xC9), ImageError::Unsupported, "an arithmetic-coded JPEG"},
        {"hierarchical JPEG", withFrame(0xC5), ImageError::Unsupported, "a hierarchical JPEG"},
        {"12-bit JPEG", ProgressiveJpeg(40, 200, 12), ImageError::Unsupported,
         "a JPEG of 12 bits per sample"},
        {"JPEG cut",
         {jpeg.begin(), jpeg.end() - 2},
         ImageError::Truncated,
         "before its end-of-image marker"},
        {"JPEG cut in a marker",
         {jpeg.begin(), jpeg.begin() + 40},
         ImageError::Truncated,
         "marker FFDB at offset 2 runs past the end"},
        {"JPEG of a Huffman table too large", manyCodes, ImageError::Corrupt,
         "marker FFC4 at offset 84 holds a Huffman table of more than 256 codes"},
        {"JPEG of an undefined table", undefinedTable, ImageError::Corrupt,
         "decodes with a Huffman table not defined before it"},
        {"JPEG too short for its size", hollowJpeg, ImageError::Corrupt, "too short for its size"},
        {"Radiance cut",
         {hdr.begin(), hdr.end() - 1},
         ImageError::Truncated,
         "the pixel data ends early"},
        {"Radiance run past its row", badRun, ImageError::Corrupt, "row 7 runs past its width"},
        {"Radiance of XYZ colours",
         [] {
             const std::string t = "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 8 +X 16\n";
             return std::vector<std::uint8_t>(t.begin(), t.end());
         }(),
         ImageError::Unsupported,
         "a Radiance picture of 32-bit_rle_xyze (taken: FORMAT=32-bit_rle_rgbe"},
        {"Radiance from the bottom", RadiancePicture(128, false, "+Y 8 +X 16"),
         ImageError::Unsupported, "laid out as \"+Y 8 +X 16\" (taken: rows from the top"},
        {"Radiance too large", RadiancePicture(128, false, "-Y 9000 +X 18000"),
         ImageError::TooLarge, "18000 x 9000 pixels, more than 16384 x 8192"},
        {"colour-mapped TGA without a map",
         [] {
             std::vector<std::uint8_t> b = MappedOrGreyTga(true, false);
             b[1] = 0;
             return b;
         }(),
         ImageError::Corrupt, "a colour-mapped TGA without its colour map"},
        {"colour-mapped TGA cut in its map",
         [] {
             std::vector<std::uint8_t> b = MappedOrGreyTga(true, false);
             b.resize(18 + 100);
             return b;
         }(),
         ImageError::Truncated, "ends early"},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!',
          '!'},
         ImageError::UnknownFormat,
         "neither a PNG, a JPEG, a TGA nor a Radiance (.hdr) image"},
    };
    for (const Case& c : cases) {
        const ImageReadResult read = DecodePanoramaImage(c.bytes, false);
        EXPECT_EQ(read.error, c.expected) << c.what << ": " << read.detail;
        EXPECT_TRUE(read.picture.rgb.empty()) << c.what;
        EXPECT_NE(DescribeImageError(read).find(c.says), std::string::npos)
            << c.what << ": " << DescribeImageError(read);
    }
}

TEST(PanoramaImageTest, PngAndTgaOfOnePictureAgree) {
    for (const char* name : {"planet", "filaments"}) {
        const Picture png = Fixture(std::string(name) + ".png");
        const Picture tga = Fixture(std::string(name) + ".tga");
        EXPECT_EQ(png.width, tga.width);
        EXPECT_EQ(png.rgb, tga.rgb) << name;
    }
}

}  // namespace
}  // namespace starloom
