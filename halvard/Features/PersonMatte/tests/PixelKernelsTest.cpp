// The pixel kernels: every vector table against the scalar one on random data, and the input pass
// and the compositor run with each table against the scalar table.
#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <platform/ml/Half.h>
#include <platform/surface/SurfaceLock.h>

#include <cstring>
#include <random>

#include "MatteTestSupport.h"
#include "PixelKernels.h"

namespace halvard::person_matte {
namespace {

using detail::PixelIsa;
using detail::PixelKernels;

// A table that pixelKernelsFor returns as null is left out, so the tests cover just the
// instruction sets available where they run.
std::vector<PixelIsa> vectorIsas() {
  std::vector<PixelIsa> isas;
  for (PixelIsa isa : {PixelIsa::kSse2, PixelIsa::kAvx2}) {
    if (detail::pixelKernelsFor(isa)) isas.push_back(isa);
  }
  return isas;
}

const PixelKernels& scalarKernels() { return *detail::pixelKernelsFor(PixelIsa::kScalar); }

// Whether two halves differ by no more than float rounding can make them: one unit in the last
// place, or 1e-5 near zero, where halves are finer than the float sums behind them (a fused
// multiply-add rounds once where the scalar loops round twice).
bool closeHalves(std::uint16_t a, std::uint16_t b) {
  // For halves of the same sign, the difference of the bit patterns is the distance in units in
  // the last place: 1.0 is 0x3C00 and the next half is 0x3C01. Plus and minus zero are 0x0000 and
  // 0x8000, far apart as codes, and pass by the float comparison instead.
  const float x = platform::ml::halfToFloat(a), y = platform::ml::halfToFloat(b);
  return std::abs(static_cast<int>(a) - static_cast<int>(b)) <= 1 || std::fabs(x - y) <= 1e-5f;
}

TEST(PixelKernels, VectorLoopsMatchTheScalarOnesOnRandomData) {
  const auto isas = vectorIsas();
  // Without this, an empty list would let the loops here and in the two tests below pass without
  // comparing anything.
  ASSERT_FALSE(isas.empty()) << "an x86-64 processor has SSE2";
  std::mt19937 rng(70);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (PixelIsa isa : isas) {
    const PixelKernels& k = *detail::pixelKernelsFor(isa);
    SCOPED_TRACE(detail::pixelIsaName(isa));
    // Row sums: counts around the vector widths, 1 to 6 rows.
    for (int count : {1, 7, 15, 16, 17, 33, 4 * 1920 - 4}) {
      // The counts 15, 16 and 17 straddle a block of 16, and the largest, 7676, is 479 such blocks
      // with 12 values left over, so long runs are tested with a tail as well.
      for (int rowCount : {1, 2, 6}) {
        std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(rowCount));
        std::vector<const std::uint8_t*> pointers;
        std::vector<float> weights;
        for (auto& row : rows) {
          row.resize(static_cast<std::size_t>(count));
          for (auto& v : row) v = static_cast<std::uint8_t>(byte(rng));
          pointers.push_back(row.data());
          // Dividing by rowCount keeps the weights' total at about 1 or less, so the weighted sums
          // of bytes stay within about 255. Neighbouring floats there are at most about 1.5e-5
          // apart, which leaves the 1e-4 tolerance room for a few rounding steps.
          weights.push_back(unit(rng) / rowCount);
        }
        std::vector<float> want(static_cast<std::size_t>(count)), got(want.size());
        scalarKernels().weighRows(pointers.data(), weights.data(), rowCount, count, want.data());
        k.weighRows(pointers.data(), weights.data(), rowCount, count, got.data());
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_NEAR(got[i], want[i], 1e-4f) << "count " << count << " rows " << rowCount;
        }
      }
    }
    // Samples across: outputs around the vector widths, 1 to 6 taps over random sums.
    for (int outputs : {1, 7, 8, 9, 23, 1024}) {
      for (int taps : {1, 3, 6}) {
        const int pixels = 2 * outputs + 6;
        std::vector<float> sums(4 * static_cast<std::size_t>(pixels));
        for (float& v : sums) v = unit(rng) * 255.0f;
        // Holds one pixel column for each tap of each output, not an offset into sums, which has
        // four floats per pixel. The columns are random, so they may repeat or run backwards, and
        // a kernel that assumed neighbouring taps would fail.
        std::vector<int> index(static_cast<std::size_t>(outputs * taps));
        std::vector<float> weight(index.size());
        std::uniform_int_distribution<int> column(0, pixels - 1);
        for (std::size_t i = 0; i < index.size(); ++i) {
          index[i] = column(rng);
          weight[i] = unit(rng) / static_cast<float>(taps);
        }
        std::vector<std::uint16_t> want(3 * static_cast<std::size_t>(outputs)), got(want.size());
        auto run = [&](const PixelKernels& kernels, std::vector<std::uint16_t>& planes) {
          kernels.sampleAcross(sums.data(), index.data(), weight.data(), taps, outputs,
                               planes.data(), planes.data() + outputs, planes.data() + 2 * outputs);
        };
        run(scalarKernels(), want);
        run(k, got);
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_TRUE(closeHalves(got[i], want[i]))
              << "outputs " << outputs << " taps " << taps << " at " << i;
        }
      }
    }
    // Solid alphas: codes 0, 255, the work code and others; colour bytes stay.
    for (int count : {1, 3, 4, 5, 8, 13, 1920}) {
      std::vector<std::uint8_t> codes(static_cast<std::size_t>(count));
      const std::uint8_t choices[] = {0, 255, detail::kAlphaNeedsWork, 17};
      for (auto& c : codes) c = choices[byte(rng) % 4];
      // The 8 bytes after the last pixel are there to catch a vector store that runs past count:
      // with 5 codes, bytes 20 to 27 must keep their random values. Both buffers start out equal,
      // so colour bytes changed by just one table show up too.
      std::vector<std::uint8_t> want(4 * static_cast<std::size_t>(count) + 8);
      for (auto& v : want) v = static_cast<std::uint8_t>(byte(rng));
      std::vector<std::uint8_t> got = want;
      scalarKernels().writeSolidAlpha(codes.data(), count, want.data());
      k.writeSolidAlpha(codes.data(), count, got.data());
      ASSERT_EQ(got, want) << "count " << count;
    }
  }
}

testing::TestFrame randomFrame(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  testing::TestFrame frame{width, height,
                           std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  // Takes the low byte of the raw engine output, which the standard fixes for a given seed, so the
  // frame is the same on every platform. Alpha is random too.
  for (auto& v : frame.bytes) v = static_cast<std::uint8_t>(rng());
  return frame;
}

TEST(PixelKernels, InputPassWithEachTableMatchesTheScalarTable) {
  const auto frame = randomFrame(1280, 720, 3);
  for (const MatteWindow window : {MatteWindow{0, 0, 1, 1}, MatteWindow{0.3, 0.1, 0.5, 0.7}}) {
    PersonMatteInputs want(window, {256, 144}, GridSize{96, 54}, 0);
    want.useKernelsForTesting(scalarKernels());
    want.prepare(frame.view());
    for (PixelIsa isa : vectorIsas()) {
      SCOPED_TRACE(detail::pixelIsaName(isa));
      // The last argument is 2 here and 0 for the reference, so the result must not depend on it
      // either.
      PersonMatteInputs got(window, {256, 144}, GridSize{96, 54}, 2);
      got.useKernelsForTesting(*detail::pixelKernelsFor(isa));
      got.prepare(frame.view());
      got.prepare(frame.view());  // the kept plans and rows serve the next frame alike
      for (const auto& [a, b] :
           {std::pair{&want.coarse(), &got.coarse()}, std::pair{&*want.context(), &*got.context()},
            std::pair{&want.full(), &got.full()}}) {
        const std::size_t n = a->array().count();
        // Mismatches are counted rather than asserted one by one, so a broken kernel gives one
        // failure per plane, labelled with its size.
        std::size_t apart = 0;
        for (std::size_t i = 0; i < n; ++i) {
          apart += !closeHalves(a->array().data()[i], b->array().data()[i]);
        }
        EXPECT_EQ(apart, 0u) << a->width() << "x" << a->height();
      }
    }
  }
}

TEST(PixelKernels, CompositorWithEachTableMatchesTheScalarTable) {
  // A matte with solid areas, a soft ramp and noise, over random colour: every code occurs.
  std::vector<std::uint8_t> matte(kMatteBytes);
  std::mt19937 rng(5);
  for (int y = 0; y < kMatteHeight; ++y) {
    for (int x = 0; x < kMatteWidth; ++x) {
      // The ramp runs from 155 at column 600 to 254 at column 699, just short of solid. To its
      // right about half the pixels are 255 and the others random, so solid and partial values
      // alternate within short runs.
      matte[std::size_t(y) * kMatteWidth + x] =
          x < 300   ? 0
          : x < 600 ? 255
          : x < 700 ? static_cast<std::uint8_t>(x - 445)
                    : static_cast<std::uint8_t>(rng() % 2 ? 255 : rng());
    }
  }
  const auto frame = randomFrame(960, 540, 9);
  auto composite = [&](const PixelKernels& kernels, const MatteWindow& window) {
    platform::media::SurfacePixelBuffer buffer(frame.width, frame.height);
    {
      platform::surface::SurfaceWriteLock lock(buffer.surface());
      for (int y = 0; y < frame.height; ++y) {
        // Copied row by row because the frame's rows are packed, while the buffer's stride may be
        // longer than width * 4.
        std::memcpy(buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow(),
                    &frame.bytes[std::size_t(y) * frame.width * 4], std::size_t(frame.width) * 4);
      }
    }
    MatteCompositor compositor(window);
    compositor.useKernelsForTesting(kernels);
    compositor.composite(matte, buffer);
    compositor.composite(matte, buffer);  // kept plans and codes, the same result
    platform::surface::SurfaceReadLock lock(buffer.surface());
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < frame.height; ++y) {
      const std::uint8_t* row = buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow();
      // Takes just the visible bytes of the row. Any padding after them was never filled by this
      // test and could differ between two buffers.
      bytes.insert(bytes.end(), row, row + frame.width * 4);
    }
    return bytes;
  };
  // On the 960x540 frame the second window covers columns 192 to 767 and rows 54 to 431. The whole
  // frame is compared, so pixels outside the window have to agree as well.
  for (const MatteWindow window : {MatteWindow{0, 0, 1, 1}, MatteWindow{0.2, 0.1, 0.6, 0.7}}) {
    const auto want = composite(scalarKernels(), window);
    for (PixelIsa isa : vectorIsas()) {
      // The comparison is exact, with no rounding allowance like that of closeHalves: the output
      // is bytes, and each table must produce the same ones.
      EXPECT_EQ(composite(*detail::pixelKernelsFor(isa), window), want)
          << detail::pixelIsaName(isa);
    }
  }
}

}  // namespace
}  // namespace halvard::person_matte
