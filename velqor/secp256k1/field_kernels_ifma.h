#pragma once

// The arithmetic of the IFMA kernels, written against the intrinsics by
// name and nothing else, so that it compiles both against the processor's
// (field_kernels_ifma.cpp) and against scalar stand-ins of them (the test that
// checks these kernels on machines without IFMA). The including file
// provides, before it includes this one: the type Lanes (four 64-bit lanes),
// the _mm256_* functions used below, VELQOR_IFMA_INLINE, and the names Field,
// FieldProduct and field_detail of the engine. No includes of its own, since
// it may be included inside a namespace.
//
// The IFMA kernels put up to four products side by side, one per 64-bit lane,
// and take each in radix 2^52 with AVX-512's 52-bit multiply-adds
// (vpmadd52luq / vpmadd52huq: the low and the high 52 bits of a product of
// two 52-bit numbers, added to a lane). Those read 52 bits of each factor, so
// the operands are first carried into exact 52-bit digits. Every step is the
// same for all lanes, so a product costs a quarter of the instructions; the
// limbs are the digits of the same integers P and V as CarryAndReduce's.

VELQOR_IFMA_INLINE Lanes Splat(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
}

// x[0..3] -> y[0..3], y[j] lane q = x[q] lane j.
VELQOR_IFMA_INLINE void Transpose(const Lanes (&x)[4], Lanes (&y)[4]) {
    const Lanes t0 = _mm256_unpacklo_epi64(x[0], x[1]);
    const Lanes t1 = _mm256_unpackhi_epi64(x[0], x[1]);
    const Lanes t2 = _mm256_unpacklo_epi64(x[2], x[3]);
    const Lanes t3 = _mm256_unpackhi_epi64(x[2], x[3]);
    y[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    y[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    y[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    y[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

VELQOR_IFMA_INLINE std::uint64_t LimbPair(const Field& f, int j) {
    return f.n[2 * j] | std::uint64_t{f.n[2 * j + 1]} << 32;
}

// The exact 52-bit digits of four elements, element q in lane q, each in the
// low 52 bits of its lane. A word n[2j] + n[2j+1] * 2^26 is below 2^55.05 at
// magnitude 8; the carry chain makes digits of it, the top one below 2^51.05
// (the value is below 2^259.05).
VELQOR_IFMA_INLINE void LoadDigits(const Field* const (&f)[4], Lanes (&d)[5]) {
    Lanes rows[4], pairs[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        rows[q] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(f[q]->n.data()));
    }
    Transpose(rows, pairs);  // pairs[j] lane q: n[2j] | n[2j+1] << 32 of element q
    const Lanes top = _mm256_set_epi64x(
        static_cast<long long>(LimbPair(*f[3], 4)), static_cast<long long>(LimbPair(*f[2], 4)),
        static_cast<long long>(LimbPair(*f[1], 4)), static_cast<long long>(LimbPair(*f[0], 4)));
    const Lanes m32 = Splat(0xFFFFFFFF);
    Lanes c = _mm256_setzero_si256();
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        const Lanes pair = j < 4 ? pairs[j] : top;
        const Lanes word = _mm256_add_epi64(_mm256_and_si256(pair, m32),
                                            _mm256_slli_epi64(_mm256_srli_epi64(pair, 32), 26));
        // The multiply-adds read the low 52 bits only: the digit needs no mask.
        c = _mm256_add_epi64(_mm256_srli_epi64(c, 52), word);
        d[j] = c;
    }
}

// r = a * b in every lane, as limbs: lane q of r[k] is limb k of product q.
VELQOR_IFMA_INLINE void IfmaProducts(const Lanes (&a)[5], const Lanes (&b)[5], Lanes (&r)[10]) {
    using namespace field_detail;
    const Lanes m52 = Splat(kM52), m26 = Splat(kM26);
    // Column m of P in radix 2^52: the low halves of a[i] b[m - i] and the
    // high halves of a[i] b[m - 1 - i], at most ten numbers below 2^52: below
    // 2^55.33. Low and high halves build up apart, to halve the chains.
    Lanes lo[10], hi[10];
#pragma GCC unroll 10
    for (int m = 0; m < 10; ++m) lo[m] = hi[m] = _mm256_setzero_si256();
        // Column by column, so that the carry chain below can start on the low
        // columns while the high ones build up.
#pragma GCC unroll 9
    for (int m = 0; m < 9; ++m) {
        const int last = m < 4 ? m : 4;  // one bound keeps the annotation at -O0
#pragma GCC unroll 5
        for (int i = m < 5 ? 0 : m - 4; i <= last; ++i) {
            lo[m] = _mm256_madd52lo_epu64(lo[m], a[i], b[m - i]);
            hi[m + 1] = _mm256_madd52hi_epu64(hi[m + 1], a[i], b[m - i]);
        }
    }
    // The digits d of P; d[9] = P >> 468 < 2^50.2 takes the last carry.
    Lanes d[10];
    Lanes c = lo[0];
    d[0] = _mm256_and_si256(c, m52);
#pragma GCC unroll 9
    for (int m = 1; m < 10; ++m) {
        c = _mm256_add_epi64(_mm256_srli_epi64(c, 52), _mm256_add_epi64(lo[m], hi[m]));
        // d[5..9] are only factors of the multiply-adds below, which read 52 bits.
        d[m] = m < 5 ? _mm256_and_si256(c, m52) : c;
    }
    // V = L + H * k260 with L = d[0..4] and H = d[5..9] (2^260 = 5 * 52 bits):
    // place j takes d[j], the low half of d[j + 5] k260 and the high half of
    // d[j + 4] k260 (k260 < 2^37), below 2^53.1; place 5 the high half of
    // d[9] k260. Then V's digits e by one more chain.
    const Lanes k = Splat(k260);
    Lanes v[6];
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) v[j] = _mm256_madd52lo_epu64(d[j], d[j + 5], k);
    v[5] = _mm256_setzero_si256();
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) v[j + 1] = _mm256_madd52hi_epu64(v[j + 1], d[j + 5], k);
    Lanes e[5];
    c = v[0];
    e[0] = _mm256_and_si256(c, m52);
#pragma GCC unroll 4
    for (int j = 1; j < 5; ++j) {
        c = _mm256_add_epi64(_mm256_srli_epi64(c, 52), v[j]);
        e[j] = _mm256_and_si256(c, m52);
    }
    const Lanes above = _mm256_add_epi64(_mm256_srli_epi64(c, 52), v[5]);  // V >> 260
    // Limbs 8 and 9 from bits 208..255; f = V >> 256 < 2^38.3.
    r[8] = _mm256_and_si256(e[4], m26);
    r[9] = _mm256_and_si256(_mm256_srli_epi64(e[4], 26), Splat(kM22));
    const Lanes f = _mm256_add_epi64(_mm256_srli_epi64(e[4], 48), _mm256_slli_epi64(above, 4));
    // T = e[0] + f * (0x3D1 + 0x40 * 2^26), both folds of CarryAndReduce's last
    // step at once: limbs 0 and 1 are its digits, its carry (below 2^19) goes
    // on limb 2.
    const Lanes k256 = Splat(k256Low + (std::uint64_t{k256High} << 26));
    const Lanes t = _mm256_madd52lo_epu64(e[0], f, k256);
    const Lanes t_high = _mm256_madd52hi_epu64(_mm256_setzero_si256(), f, k256);
    r[0] = _mm256_and_si256(t, m26);
    r[1] = _mm256_and_si256(_mm256_srli_epi64(t, 26), m26);
    r[2] = _mm256_add_epi64(_mm256_and_si256(e[1], m26),
                            _mm256_add_epi64(_mm256_srli_epi64(t, 52), t_high));
    r[3] = _mm256_srli_epi64(e[1], 26);
    r[4] = _mm256_and_si256(e[2], m26);
    r[5] = _mm256_srli_epi64(e[2], 26);
    r[6] = _mm256_and_si256(e[3], m26);
    r[7] = _mm256_srli_epi64(e[3], 26);
}

// Writes lane q of the limbs to *p[q].r for q < count.
VELQOR_IFMA_INLINE void StoreIfmaLimbs(const Lanes (&x)[10], const FieldProduct* p, int count) {
    Lanes pairs[5], rows[4];
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j)
        pairs[j] = _mm256_or_si256(x[2 * j], _mm256_slli_epi64(x[2 * j + 1], 32));
    Transpose(reinterpret_cast<const Lanes(&)[4]>(pairs), rows);
    alignas(32) std::uint64_t top[4];
    _mm256_store_si256(reinterpret_cast<Lanes*>(top), pairs[4]);
    for (int q = 0; q < count; ++q) {
        std::uint32_t* n = p[q].r->n.data();
        _mm256_storeu_si256(reinterpret_cast<Lanes*>(n), rows[q]);
        std::memcpy(n + 8, &top[q], sizeof top[q]);  // limbs 8 and 9 in one store
    }
}

VELQOR_IFMA_INLINE void MulQuadIfmaInline(const FieldProduct* p, int count) {
    static constexpr Field kZero{};
    const Field* a[4];
    const Field* b[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        a[q] = q < count ? p[q].a : &kZero;
        b[q] = q < count ? p[q].b : &kZero;
    }
    Lanes da[5], db[5], r[10];
    LoadDigits(a, da);
    LoadDigits(b, db);
    IfmaProducts(da, db, r);
    StoreIfmaLimbs(r, p, count);
}
