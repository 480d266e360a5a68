// draw_background OUTPUT.png
// Draws the installer's background, 524 x 506: a blue-violet night sky with
// soft glows, a few drifting light discs, two ribbons of light and a sparse
// star field. The button column and the title box stay calm and dark so
// that the buttons and the light title read well. Same output on every run:
// no clock, no unseeded randomness.
#include <math.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "buildtools/rle_encoder.h"

static const int Width = 524;
static const int Height = 506;

struct Colour {
  float r, g, b;
};

static std::vector<Colour> Canvas(Width * Height);

static Colour Mix(Colour a, Colour b, float t) {
  return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

static float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static float SmoothStep(float edge0, float edge1, float x) {
  float t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// A small linear congruential generator: the same sequence everywhere.
static uint32_t Seed = 20240917u;
static uint32_t NextRandom() {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed >> 8;
}
static float RandomUnit() { return (NextRandom() & 0xFFFF) / 65535.0f; }

static void Blend(int x, int y, Colour c, float alpha) {
  if (x < 0 || y < 0 || x >= Width || y >= Height || alpha <= 0) return;
  Colour &p = Canvas[y * Width + x];
  p = Mix(p, c, Clamp01(alpha));
}

static void DrawSky() {
  const Colour top_left = {72, 26, 118};
  const Colour bottom_right = {8, 10, 44};
  const Colour glow = {150, 80, 210};
  for (int y = 0; y < Height; y++) {
    for (int x = 0; x < Width; x++) {
      float t = (x * 0.45f + y * 0.85f) / (Width * 0.45f + Height * 0.85f);
      // Stepped in fine levels, so that all three channels change together
      // and flat stretches stay long enough to pack well.
      t = floorf(SmoothStep(0, 1, t) * 80) / 80;
      Colour c = Mix(top_left, bottom_right, t);
      // A wide glow over the upper right.
      float dx = (x - 430) / 260.0f, dy = (y - 70) / 200.0f;
      float g = floorf(expf(-(dx * dx + dy * dy) * 1.6f) * 48) / 48;
      c = Mix(c, glow, 0.55f * g);
      Canvas[y * Width + x] = c;
    }
  }
}

static void DrawDisc(float cx, float cy, float radius, Colour c, float alpha) {
  int x0 = (int)(cx - radius - 2), x1 = (int)(cx + radius + 2);
  int y0 = (int)(cy - radius - 2), y1 = (int)(cy + radius + 2);
  for (int y = y0; y <= y1; y++) {
    for (int x = x0; x <= x1; x++) {
      float d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy));
      // Soft edge and a slightly brighter rim, as out-of-focus lights have.
      float inside = 1 - SmoothStep(radius - 3, radius + 1, d);
      float rim = SmoothStep(radius * 0.55f, radius - 1, d) * inside;
      Blend(x, y, c, alpha * (0.6f * inside + 0.4f * rim));
    }
  }
}

static void DrawDiscs() {
  const Colour tints[] = {{190, 140, 255}, {120, 170, 255}, {230, 150, 230}};
  for (int i = 0; i < 26; i++) {
    float cx = 170 + RandomUnit() * 360;
    float cy = RandomUnit() * 430;
    float radius = 8 + RandomUnit() * 38;
    float alpha = 0.08f + RandomUnit() * 0.14f;
    DrawDisc(cx, cy, radius, tints[i % 3], alpha);
  }
}

static void DrawRibbon(float base, float amplitude, float wavelength, float phase, Colour c,
                       float thickness) {
  for (int x = 0; x < Width; x++) {
    float centre = base + amplitude * sinf(x / wavelength + phase) +
                   amplitude * 0.35f * sinf(x / (wavelength * 0.43f) + phase * 1.7f);
    for (int y = (int)(centre - thickness * 4); y <= (int)(centre + thickness * 4); y++) {
      float d = fabsf(y - centre) / thickness;
      Blend(x, y, c, 0.55f * expf(-d * d));
    }
  }
}

static void DrawStars() {
  for (int i = 0; i < 700; i++) {
    int x = (int)(RandomUnit() * (Width - 1));
    int y = (int)(RandomUnit() * (Height - 1));
    float bright = 0.25f + RandomUnit() * 0.6f;
    Colour c = {235, 230, 255};
    Blend(x, y, c, bright);
    if (bright > 0.75f) {
      Blend(x + 1, y, c, bright * 0.35f);
      Blend(x - 1, y, c, bright * 0.35f);
      Blend(x, y + 1, c, bright * 0.35f);
      Blend(x, y - 1, c, bright * 0.35f);
    }
  }
}

// Darkens a rounded box towards `c`, so that what is drawn on it reads well.
static void DrawPanel(int left, int top, int right, int bottom, float radius, Colour c,
                      float alpha) {
  for (int y = top; y <= bottom; y++) {
    for (int x = left; x <= right; x++) {
      float qx = fmaxf(fmaxf(left + radius - x, x - (right - radius)), 0);
      float qy = fmaxf(fmaxf(top + radius - y, y - (bottom - radius)), 0);
      float d = sqrtf(qx * qx + qy * qy) - radius;
      Blend(x, y, c, alpha * (1 - SmoothStep(-1.5f, 0.5f, d)));
    }
  }
}

// Rounds each channel to a multiple of 3: invisible on these dark tones, and
// the soft areas come out as stretches of equal pixels rather than a new
// value at every step, which keeps the packed stream near 180 KB.
static uint8_t ToByte(float v) {
  int i = (int)(v / 3 + 0.5f) * 3;
  return (uint8_t)(i < 0 ? 0 : i > 255 ? 255 : i);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: draw_background OUTPUT.png\n");
    return 2;
  }
  DrawSky();
  DrawDiscs();
  DrawRibbon(330, 26, 70, 0.4f, Colour{170, 120, 255}, 3.0f);
  DrawRibbon(360, 20, 90, 2.1f, Colour{110, 160, 255}, 2.2f);
  DrawStars();
  // The button column (x 40..139, y 50..200) and the title box (x 358..509,
  // y 447..498) sit on quiet dark panels.
  DrawPanel(26, 36, 153, 214, 14, Colour{14, 10, 40}, 0.7f);
  DrawPanel(346, 438, 517, 501, 12, Colour{10, 8, 34}, 0.85f);

  std::vector<uint8_t> rgb((size_t)Width * Height * 3);
  for (size_t i = 0; i < Canvas.size(); i++) {
    rgb[3 * i] = ToByte(Canvas[i].r);
    rgb[3 * i + 1] = ToByte(Canvas[i].g);
    rgb[3 * i + 2] = ToByte(Canvas[i].b);
  }

  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = Width;
  png.height = Height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t nbytes = 0;
  if (!png_image_write_to_memory(&png, nullptr, &nbytes, 0, rgb.data(), 0, nullptr)) {
    fprintf(stderr, "draw_background: %s: %s\n", argv[1], png.message);
    return 1;
  }
  std::vector<uint8_t> file(nbytes);
  if (!png_image_write_to_memory(&png, file.data(), &nbytes, 0, rgb.data(), 0, nullptr)) {
    fprintf(stderr, "draw_background: %s: %s\n", argv[1], png.message);
    return 1;
  }
  std::string problem;
  if (!WriteFileAtomically(argv[1], file.data(), nbytes, &problem)) {
    fprintf(stderr, "draw_background: %s: %s\n", argv[1], problem.c_str());
    return 1;
  }
  return 0;
}
