// The dispatch of the field kernels: which instruction sets this CPU has,
// the kernel sets built in, and the slots that Field's operations call
// through. The kernels live in a file per instruction set
// (field_kernels_portable.cpp, _avx2, _wide, _ifma), each function with the
// target attributes of its own, so that no code built for an instruction set
// can be reached on a CPU without it.

#include "velqor/secp256k1/field_kernels.h"

#include <atomic>
#include <iterator>
#include <span>

namespace velqor::secp256k1 {

namespace field_detail {

// The processor's instruction sets: asked here and nowhere else in the
// engine.

#if VELQOR_FIELD_AVX2
bool Avx2Usable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}
#endif

#if VELQOR_FIELD_WIDE
bool WideUsable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}
#endif

#if VELQOR_FIELD_IFMA
bool IfmaUsable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma");
}
#endif

namespace {

bool Always() {
    return true;
}

#if VELQOR_FIELD_IFMA && VELQOR_FIELD_WIDE
// The IFMA kernels beside the wide ones, which need BMI2 of their own.
bool IfmaWideUsable() {
    return IfmaUsable() && WideUsable();
}
#endif

// The IFMA sets ask for AVX2 too, so they select table entries with it.
constexpr KernelSet kKernelSets[] = {
#if VELQOR_FIELD_IFMA
    {"IfmaWide", &MulWide, &SqrWide, &MulPairIfma, &MulQuadIfma, &SqrtWide, &SelectAvx2,
     &IfmaWideUsable},
    {"Ifma", &MulIfma, &SqrIfma, &MulPairIfma, &MulQuadIfma, &SqrtByLimbs<&MulIfma, &SqrIfma>,
     &SelectAvx2, &IfmaUsable},
#endif
#if VELQOR_FIELD_WIDE
    // A single product by AVX2 (fewer instructions than the wide one, and
    // quicker where it was measured), a square by the wide kernel.
    {"Avx2Wide", &MulAvx2, &SqrWide, &MulPairAvx2, &MulQuadAvx2, &SqrtWide, &SelectAvx2,
     &Avx2Usable},
    {"Wide", &MulWide, &SqrWide, &MulPairWide, &MulQuadWide, &SqrtWide, &SelectPortable,
     &WideUsable},
#endif
#if VELQOR_FIELD_AVX2
    {"Avx2", &MulAvx2, &SqrAvx2, &MulPairAvx2, &MulQuadAvx2, &SqrtByLimbs<&MulAvx2, &SqrAvx2>,
     &SelectAvx2, &Avx2Usable},
#endif
    {"Portable", &MulPortable, &SqrPortable, &MulPairPortable, &MulQuadPortable,
     &SqrtByLimbs<&MulPortable, &SqrPortable>, &SelectPortable, &Always},
};

// The first call through a kernel slot: choose the set for this CPU, store
// its kernel in the slot and forward the call. One template serves every
// slot, whose kernels differ only in their parameters.
template <class Kernel>
struct FirstCall;

template <class... Args>
struct FirstCall<void (*)(Args...)> {
    using Kernel = void (*)(Args...);
    template <Kernel KernelSet::*kMember, std::atomic<Kernel>* kSlot>
    static void Run(Args... args) {
        const Kernel k = ChosenKernelSet().*kMember;
        kSlot->store(k, std::memory_order_relaxed);
        k(args...);
    }
};

}  // namespace

std::span<const KernelSet> KernelSets() {
    return kKernelSets;
}

const KernelSet& ChosenKernelSet() {
    for (const KernelSet& s : kKernelSets) {
        if (s.usable()) return s;
    }
    return kKernelSets[std::size(kKernelSets) - 1];
}

constinit std::atomic<MulKernel> mul_kernel{
    &FirstCall<MulKernel>::Run<&KernelSet::mul, &mul_kernel>};
constinit std::atomic<SqrKernel> sqr_kernel{
    &FirstCall<SqrKernel>::Run<&KernelSet::sqr, &sqr_kernel>};
constinit std::atomic<MulPairKernel> mul_pair_kernel{
    &FirstCall<MulPairKernel>::Run<&KernelSet::mul_pair, &mul_pair_kernel>};
constinit std::atomic<MulQuadKernel> mul_quad_kernel{
    &FirstCall<MulQuadKernel>::Run<&KernelSet::mul_quad, &mul_quad_kernel>};
constinit std::atomic<SqrtKernel> sqrt_kernel{
    &FirstCall<SqrtKernel>::Run<&KernelSet::sqrt, &sqrt_kernel>};
constinit std::atomic<SelectKernel> select_kernel{
    &FirstCall<SelectKernel>::Run<&KernelSet::select, &select_kernel>};

void UseKernelSet(const KernelSet& s) {
    mul_kernel.store(s.mul, std::memory_order_relaxed);
    sqr_kernel.store(s.sqr, std::memory_order_relaxed);
    mul_pair_kernel.store(s.mul_pair, std::memory_order_relaxed);
    mul_quad_kernel.store(s.mul_quad, std::memory_order_relaxed);
    sqrt_kernel.store(s.sqrt, std::memory_order_relaxed);
    select_kernel.store(s.select, std::memory_order_relaxed);
}

}  // namespace field_detail

}  // namespace velqor::secp256k1
