// The three resamplers. Their results are fixed to the bit: single-precision
// source positions without a half-pixel shift, edge pixels repeated outward,
// per-channel single-precision sums in a fixed tap order, truncated to bytes.
// Speed comes from weights computed once per column and per row and from the
// four channels summed side by side (FloatLanes), not from changing any of
// that arithmetic.
#include "CImg.h"

#include "FloatLanes.h"

#include <cmath>
#include <vector>

namespace
{

// Where output index i of n falls in a source of size src.
struct SourcePosition
{
    float position;  // (i * src) / n in single precision
    int whole;       // (i * src) div n
    float fraction;  // position less whole
};

SourcePosition Locate(int i, int src, int n)
{
    const int product = i * src;
    const float position = static_cast<float>(product) / static_cast<float>(n);
    SourcePosition p;
    p.position = position;
    p.whole = product / n;
    p.fraction = position - static_cast<float>(p.whole);
    return p;
}

int Clamp(int v, int low, int high)
{
    return v < low ? low : v > high ? high : v;
}

float Cube(float u)
{
    return u > 0.0f ? u * u * u : 0.0f;
}

// The cubic B-spline, K(t) / 6.
float Spline(float t)
{
    const float k = Cube(t + 2.0f) - 4.0f * Cube(t + 1.0f) + 6.0f * Cube(t) - 4.0f * Cube(t - 1.0f);
    return k / 6.0f;
}

// Four taps of one axis: clamped source indices and their weights.
struct Taps
{
    int index[4];
    float weight[4];
};

std::vector<Taps> SplineTaps(int n, int src)
{
    std::vector<Taps> taps(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
    {
        SourcePosition p = Locate(i, src, n);
        for (int m = -1; m <= 2; m++)
        {
            taps[i].index[m + 1] = Clamp(p.whole + m, 0, src - 1);
            taps[i].weight[m + 1] = Spline(static_cast<float>(m) - p.fraction);
        }
    }
    return taps;
}

// Each channel's sum gains byte value x weight, the four channels at once.
void AddTap(FloatLanes& sum, uint32_t pixel, float weight)
{
    sum += FloatLanes::FromBytes(pixel) * FloatLanes::Splat(weight);
}

}   // namespace

void CImg::ResampleBicubic(uint32_t* dest, int w, int h) const
{
    const std::vector<Taps> columns = SplineTaps(w, m_nWidth);
    const std::vector<Taps> rows = SplineTaps(h, m_nHeight);
    for (int j = 0; j < h; j++)
    {
        const Taps& row = rows[j];
        const uint32_t* source[4];
        for (int n = 0; n < 4; n++)
            source[n] = m_pPixels + static_cast<size_t>(row.index[n]) * m_nWidth;
        uint32_t* out = dest + static_cast<size_t>(j) * w;
        for (int i = 0; i < w; i++)
        {
            const Taps& column = columns[i];
            FloatLanes sum = FloatLanes::Zero();
            // Column offsets outer, row offsets inner: the order of the sums.
            for (int m = 0; m < 4; m++)
            {
                const int x = column.index[m];
                const float wx = column.weight[m];
                for (int n = 0; n < 4; n++)
                    AddTap(sum, source[n][x], wx * row.weight[n]);
            }
            // Truncated toward zero; the weights keep sums inside 0..255.
            out[i] = sum.ToBytes();
        }
    }
}

void CImg::ResampleBox(uint32_t* dest, int w, int h) const
{
    std::vector<int> columns(static_cast<size_t>(w));
    for (int i = 0; i < w; i++)
        columns[i] = Locate(i, m_nWidth, w).whole;
    for (int j = 0; j < h; j++)
    {
        const int sy = Locate(j, m_nHeight, h).whole;
        const uint32_t* row0 = m_pPixels + static_cast<size_t>(Clamp(sy, 0, m_nHeight - 1)) * m_nWidth;
        const uint32_t* row1 = m_pPixels + static_cast<size_t>(Clamp(sy + 1, 0, m_nHeight - 1)) * m_nWidth;
        uint32_t* out = dest + static_cast<size_t>(j) * w;
        for (int i = 0; i < w; i++)
        {
            const int sx = columns[i];
            const int x0 = Clamp(sx, 0, m_nWidth - 1);
            const int x1 = Clamp(sx + 1, 0, m_nWidth - 1);
            const uint32_t p[4] = {row0[x0], row1[x0], row0[x1], row1[x1]};
            uint32_t result = 0;
            for (int c = 0; c < 32; c += 8)
            {
                // Four bytes sum exactly in single precision, and a quarter of
                // that is exact too: integer arithmetic gives the same bytes.
                uint32_t total = ((p[0] >> c) & 0xFF) + ((p[1] >> c) & 0xFF) + ((p[2] >> c) & 0xFF) +
                                 ((p[3] >> c) & 0xFF);
                result |= (total >> 2) << c;
            }
            out[i] = result;
        }
    }
}

void CImg::ResampleGaussian(uint32_t* dest, int w, int h, float sigma) const
{
    const float variance = sigma * sigma;
    const float radius = 4.0f * sigma;
    const double norm = 6.283185307179586 * static_cast<double>(variance);
    for (int j = 0; j < h; j++)
    {
        const SourcePosition py = Locate(j, m_nHeight, h);
        const float y = py.position;
        uint32_t* out = dest + static_cast<size_t>(j) * w;
        for (int i = 0; i < w; i++)
        {
            const SourcePosition px = Locate(i, m_nWidth, w);
            if (!(variance > 0.0f))
            {
                out[i] = m_pPixels[static_cast<size_t>(Clamp(py.whole, 0, m_nHeight - 1)) * m_nWidth +
                                   Clamp(px.whole, 0, m_nWidth - 1)];
                continue;
            }
            const float x = px.position;
            FloatLanes sum = FloatLanes::Zero();
            for (float tx = x - radius; tx <= x + radius + 0.01f; tx += 1.0f)
            {
                const int col = Clamp(static_cast<int>(tx), 0, m_nWidth - 1);
                const float ddx = x - tx;
                for (float ty = y - radius; ty <= y + radius + 0.01f; ty += 1.0f)
                {
                    const int rowIndex = Clamp(static_cast<int>(ty), 0, m_nHeight - 1);
                    const float ddy = y - ty;
                    const float e = std::exp(-(ddy * ddy + ddx * ddx) / (2.0f * variance));
                    const float weight = static_cast<float>(static_cast<double>(e) / norm);
                    AddTap(sum, m_pPixels[static_cast<size_t>(rowIndex) * m_nWidth + col], weight);
                }
            }
            out[i] = sum.ToBytes();
        }
    }
}
