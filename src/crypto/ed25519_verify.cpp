// Ed25519 verification of our own (RFC 8032 section 5.1.7 without the cofactor). The
// libraries at hand verify strictly and refuse keys and R values of small order; this
// verification's callers (the signature node) accept them, so the check is written here: arithmetic
// modulo p = 2^255 - 19 in five 51-bit limbs, extended twisted Edwards coordinates and a
// variable-time double-scalar multiplication (verification handles public data only).
#include <cstring>
#include <mutex>

#include <sodium.h>

#include "crypto/ed25519.hpp"

namespace verided::crypto {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

struct Fe {
  u64 v[5];
};

Fe fe_zero() { return Fe{{0, 0, 0, 0, 0}}; }
Fe fe_one() { return Fe{{1, 0, 0, 0, 0}}; }

// Brings every limb below 2^51 (plus a little in limb 0), value unchanged modulo p.
inline void fe_carry(Fe& h) {
  u64 c;
  c = h.v[0] >> 51, h.v[0] &= kMask51, h.v[1] += c;
  c = h.v[1] >> 51, h.v[1] &= kMask51, h.v[2] += c;
  c = h.v[2] >> 51, h.v[2] &= kMask51, h.v[3] += c;
  c = h.v[3] >> 51, h.v[3] &= kMask51, h.v[4] += c;
  c = h.v[4] >> 51, h.v[4] &= kMask51, h.v[0] += c * 19;
}

inline Fe fe_add(const Fe& f, const Fe& g) {
  Fe h;
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
  fe_carry(h);
  return h;
}

// f - g + 4p keeps every limb positive for inputs below 2^53.
inline Fe fe_sub(const Fe& f, const Fe& g) {
  Fe h;
  h.v[0] = f.v[0] + 0x1fffffffffffb4 - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + 0x1ffffffffffffc - g.v[i];
  fe_carry(h);
  return h;
}

inline Fe fe_neg(const Fe& f) { return fe_sub(fe_zero(), f); }

inline Fe fe_mul(const Fe& f, const Fe& g) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const u64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  u128 r0 =
      (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  Fe h;
  r1 += static_cast<u64>(r0 >> 51);
  h.v[0] = static_cast<u64>(r0) & kMask51;
  r2 += static_cast<u64>(r1 >> 51);
  h.v[1] = static_cast<u64>(r1) & kMask51;
  r3 += static_cast<u64>(r2 >> 51);
  h.v[2] = static_cast<u64>(r2) & kMask51;
  r4 += static_cast<u64>(r3 >> 51);
  h.v[3] = static_cast<u64>(r3) & kMask51;
  const u64 c = static_cast<u64>(r4 >> 51);
  h.v[4] = static_cast<u64>(r4) & kMask51;
  h.v[0] += c * 19;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
  return h;
}

inline Fe fe_sq(const Fe& f) { return fe_mul(f, f); }

Fe fe_sq_n(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = fe_sq(f);
  return f;
}

Fe fe_from_bytes(const std::uint8_t* s) {
  u64 w[4];
  std::memcpy(w, s, 32);  // little-endian host (x86-64, arm64)
  Fe h;
  h.v[0] = w[0] & kMask51;
  h.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
  h.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
  h.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
  h.v[4] = (w[3] >> 12) & kMask51;  // bit 255 (the sign of x) dropped
  return h;
}

// The canonical encoding: the value fully reduced below p.
void fe_to_bytes(std::uint8_t* s, Fe h) {
  fe_carry(h);
  fe_carry(h);
  u64 q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  h.v[0] += 19 * q;
  h.v[1] += h.v[0] >> 51, h.v[0] &= kMask51;
  h.v[2] += h.v[1] >> 51, h.v[1] &= kMask51;
  h.v[3] += h.v[2] >> 51, h.v[2] &= kMask51;
  h.v[4] += h.v[3] >> 51, h.v[3] &= kMask51;
  h.v[4] &= kMask51;
  const u64 w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38),
                    (h.v[2] >> 26) | (h.v[3] << 25), (h.v[3] >> 39) | (h.v[4] << 12)};
  std::memcpy(s, w, 32);
}

bool fe_is_negative(const Fe& f) {
  std::uint8_t s[32];
  fe_to_bytes(s, f);
  return (s[0] & 1) != 0;
}

bool fe_is_zero(const Fe& f) {
  std::uint8_t s[32];
  fe_to_bytes(s, f);
  std::uint8_t any = 0;
  for (const std::uint8_t b : s) any |= b;
  return any == 0;
}

bool fe_equal(const Fe& f, const Fe& g) { return fe_is_zero(fe_sub(f, g)); }

// z^(2^250 - 1), the chain both exponents below share; `z11` receives z^11 on the way.
Fe fe_pow_2_250_minus_1(const Fe& z, Fe& z11) {
  Fe t0 = fe_sq(z);
  Fe t1 = fe_sq_n(t0, 2);
  t1 = fe_mul(z, t1);
  t0 = fe_mul(t0, t1);
  z11 = t0;
  t0 = fe_sq(t0);
  t0 = fe_mul(t1, t0);
  t1 = fe_sq_n(t0, 5);
  t0 = fe_mul(t1, t0);
  t1 = fe_sq_n(t0, 10);
  t1 = fe_mul(t1, t0);
  Fe t2 = fe_sq_n(t1, 20);
  t1 = fe_mul(t2, t1);
  t1 = fe_sq_n(t1, 10);
  t0 = fe_mul(t1, t0);
  t1 = fe_sq_n(t0, 50);
  t1 = fe_mul(t1, t0);
  t2 = fe_sq_n(t1, 100);
  t1 = fe_mul(t2, t1);
  t1 = fe_sq_n(t1, 50);
  return fe_mul(t1, t0);
}

// z^(2^252 - 3), the exponent of the square root of a ratio.
Fe fe_pow22523(const Fe& z) {
  Fe z11;
  return fe_mul(fe_sq_n(fe_pow_2_250_minus_1(z, z11), 2), z);
}

// z^(p - 2) = 1/z.
Fe fe_invert(const Fe& z) {
  Fe z11;
  const Fe t = fe_pow_2_250_minus_1(z, z11);
  return fe_mul(fe_sq_n(t, 5), z11);
}

Fe fe_from_hex_le(const char* hex) {
  std::uint8_t s[32];
  for (int i = 0; i < 32; ++i) {
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    s[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return fe_from_bytes(s);
}

// Points: extended (X:Y:Z:T) with x = X/Z, y = Y/Z, xy = T/Z; completed (the sum or
// double before its last multiplications); cached (Y+X, Y-X, Z, 2dT) for additions.
struct P2 {
  Fe X, Y, Z;
};
struct P3 {
  Fe X, Y, Z, T;
};
struct P1P1 {
  Fe X, Y, Z, T;
};
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

struct Constants {
  Fe d, d2, sqrtm1;
  Cached base_odd[8];  // B, 3B, ..., 15B
};

P3 to_p3(const P1P1& p) {
  return {fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T), fe_mul(p.X, p.Y)};
}
P2 to_p2(const P1P1& p) { return {fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T)}; }

Cached to_cached(const P3& p, const Fe& d2) {
  return {fe_add(p.Y, p.X), fe_sub(p.Y, p.X), p.Z, fe_mul(p.T, d2)};
}

P1P1 dbl(const P2& p) {
  const Fe xx = fe_sq(p.X);
  const Fe yy = fe_sq(p.Y);
  const Fe zz2 = fe_add(fe_sq(p.Z), fe_sq(p.Z));
  const Fe xy2 = fe_sq(fe_add(p.X, p.Y));
  P1P1 r;
  r.Y = fe_add(yy, xx);
  r.Z = fe_sub(yy, xx);
  r.X = fe_sub(xy2, r.Y);
  r.T = fe_sub(zz2, r.Z);
  return r;
}

P1P1 add(const P3& p, const Cached& q, bool subtract) {
  const Fe a = fe_mul(fe_add(p.Y, p.X), subtract ? q.YminusX : q.YplusX);
  const Fe b = fe_mul(fe_sub(p.Y, p.X), subtract ? q.YplusX : q.YminusX);
  const Fe c = fe_mul(q.T2d, p.T);
  const Fe zz = fe_mul(p.Z, q.Z);
  const Fe d2 = fe_add(zz, zz);
  P1P1 r;
  r.X = fe_sub(a, b);
  r.Y = fe_add(a, b);
  r.Z = subtract ? fe_sub(d2, c) : fe_add(d2, c);
  r.T = subtract ? fe_add(d2, c) : fe_sub(d2, c);
  return r;
}

void encode(std::uint8_t* s, const P2& p) {
  const Fe recip = fe_invert(p.Z);
  const Fe x = fe_mul(p.X, recip);
  const Fe y = fe_mul(p.Y, recip);
  fe_to_bytes(s, y);
  s[31] ^= static_cast<std::uint8_t>(fe_is_negative(x) << 7);
}

// The point whose encoding is `s`: y from the low 255 bits (taken modulo p, as
// decompression does everywhere), x the square root of (y^2 - 1) / (d y^2 + 1) with the
// sign of bit 255. False when that ratio has no square root.
bool decode(P3& out, const std::uint8_t* s, const Constants& k) {
  const Fe y = fe_from_bytes(s);
  const Fe yy = fe_sq(y);
  const Fe u = fe_sub(yy, fe_one());
  const Fe v = fe_add(fe_mul(yy, k.d), fe_one());
  const Fe v3 = fe_mul(fe_sq(v), v);
  const Fe v7 = fe_mul(fe_sq(v3), v);
  Fe x = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));
  const Fe vxx = fe_mul(v, fe_sq(x));
  if (!fe_equal(vxx, u)) {
    if (!fe_equal(vxx, fe_neg(u))) return false;
    x = fe_mul(x, k.sqrtm1);
  }
  if (fe_is_negative(x) != ((s[31] >> 7) != 0)) x = fe_neg(x);
  out = {x, y, fe_one(), fe_mul(x, y)};
  return true;
}

const Constants& constants() {
  static Constants k;
  static std::once_flag once;
  std::call_once(once, [] {
    k.d = fe_from_hex_le("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
    k.d2 = fe_add(k.d, k.d);
    k.sqrtm1 = fe_from_hex_le("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
    std::uint8_t base_bytes[32];
    std::memset(base_bytes, 0x66, sizeof base_bytes);
    base_bytes[0] = 0x58;
    P3 base;
    decode(base, base_bytes, k);
    const P3 base2 = to_p3(dbl(P2{base.X, base.Y, base.Z}));
    k.base_odd[0] = to_cached(base, k.d2);
    P3 acc = base;
    for (int i = 1; i < 8; ++i) {
      acc = to_p3(add(base2, to_cached(acc, k.d2), false));
      k.base_odd[i] = to_cached(acc, k.d2);
    }
  });
  return k;
}

// Signed odd digits of width 5 (|digit| <= 15), so that sum(r[i] 2^i) is the scalar.
void slide(signed char* r, const std::uint8_t* a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (r[i + b] == 0) continue;
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = static_cast<signed char>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = static_cast<signed char>(r[i] - (r[i + b] << b));
        for (int k = i + b; k < 256; ++k) {
          if (r[k] == 0) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

// [a]A + [b]B, variable time.
P2 double_scalar_mult(const std::uint8_t* a, const P3& point, const std::uint8_t* b,
                      const Constants& k) {
  signed char aslide[256];
  signed char bslide[256];
  slide(aslide, a);
  slide(bslide, b);
  Cached odd[8];
  odd[0] = to_cached(point, k.d2);
  const P3 point2 = to_p3(dbl(P2{point.X, point.Y, point.Z}));
  P3 acc = point;
  for (int i = 1; i < 8; ++i) {
    acc = to_p3(add(point2, odd[i - 1], false));
    odd[i] = to_cached(acc, k.d2);
  }
  P2 r{fe_zero(), fe_one(), fe_one()};
  int i = 255;
  while (i >= 0 && aslide[i] == 0 && bslide[i] == 0) --i;
  for (; i >= 0; --i) {
    P1P1 t = dbl(r);
    if (aslide[i] != 0) t = add(to_p3(t), odd[std::abs(aslide[i]) / 2], aslide[i] < 0);
    if (bslide[i] != 0) t = add(to_p3(t), k.base_odd[std::abs(bslide[i]) / 2], bslide[i] < 0);
    r = to_p2(t);
  }
  return r;
}

// The group order L, little-endian.
constexpr std::uint8_t kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool below_order(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  return false;  // equal to L
}

}  // namespace

Ed25519Check ed25519_verify(Ed25519PublicKey public_key, Ed25519Signature signature,
                            std::string_view message) {
  const Constants& k = constants();
  P3 a;
  if (!decode(a, public_key.data(), k)) return Ed25519Check::KeyNotAPoint;
  const std::uint8_t* r_bytes = signature.data();
  const std::uint8_t* s_bytes = signature.data() + 32;
  if (!below_order(s_bytes)) return Ed25519Check::Invalid;

  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r_bytes, 32);
  crypto_hash_sha512_update(&state, public_key.data(), 32);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  std::uint8_t wide[64];
  crypto_hash_sha512_final(&state, wide);
  std::uint8_t h[32];
  crypto_core_ed25519_scalar_reduce(h, wide);

  // [S]B - [k]A as [k](-A) + [S]B.
  const P3 minus_a{fe_neg(a.X), a.Y, a.Z, fe_neg(a.T)};
  const P2 check = double_scalar_mult(h, minus_a, s_bytes, k);
  std::uint8_t encoded[32];
  encode(encoded, check);
  return std::memcmp(encoded, r_bytes, 32) == 0 ? Ed25519Check::Valid : Ed25519Check::Invalid;
}

Ed25519KeyShape ed25519_key_shape(Ed25519PublicKey public_key) {
  const Constants& k = constants();
  P3 a;
  if (!decode(a, public_key.data(), k)) return Ed25519KeyShape::NotAPoint;
  P2 p{a.X, a.Y, a.Z};
  for (int i = 0; i < 3; ++i) p = to_p2(dbl(p));
  // The identity in projective form: X = 0 and Y = Z.
  const bool identity = fe_is_zero(p.X) && fe_equal(p.Y, p.Z);
  return identity ? Ed25519KeyShape::SmallOrder : Ed25519KeyShape::Usable;
}

}  // namespace verided::crypto
