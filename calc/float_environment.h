// The floating-point environment a call computes in, whatever the host's:
// the host may round upward, unmask traps or flush subnormals, and the
// postings would then change in their last bits or the call would trap on a
// NaN balance.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#if !defined(__x86_64__) && !defined(__i386__)
#include <cfenv>
#endif

namespace talvo::calc {

// Holds the environment the procedure is proved in for its own lifetime:
// round to nearest, every exception masked and no flag raised, subnormals
// kept; on 32-bit x86 the x87 unit too, at 64-bit precision, as a MinGW
// program starts. Gives the caller's environment back, flags included, on
// destruction. The host's services and runtime are called under it.
//
// On x86 the registers are set by hand. The SSE control register is all that
// an x86-64 call computes with (no operation of the module runs on the x87
// unit there), and saving the whole environment costs more than a call.
// MinGW's fesetenv leaves that register as it is and imports _fpreset.
class DefaultFloatEnvironment {
public:
    DefaultFloatEnvironment() noexcept {
#if defined(__SSE2__)
        callers_csr_ = _mm_getcsr();
        _mm_setcsr(kDefaultCsr);
#endif
#if defined(__i386__)
        // fnstenv masks every x87 exception once stored; fninit then sets
        // the control word 0x37f and clears the flags. The x87 stack is
        // empty on entry to a function.
        __asm__ volatile("fnstenv %0\n\tfninit" : "=m"(callers_x87_));
#elif !defined(__x86_64__)
        std::fegetenv(&callers_);
        std::fesetenv(FE_DFL_ENV);
#endif
    }
    ~DefaultFloatEnvironment() {
#if defined(__i386__)
        __asm__ volatile("fldenv %0" : : "m"(callers_x87_));
#elif !defined(__x86_64__)
        std::fesetenv(&callers_);
#endif
#if defined(__SSE2__)
        _mm_setcsr(callers_csr_);
#endif
    }
    DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
    DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

private:
#if defined(__SSE2__)
    // Every exception masked, no flag raised, round to nearest, no flush to zero.
    static constexpr unsigned kDefaultCsr = 0x1f80;
    unsigned callers_csr_;
#endif
#if defined(__i386__)
    struct X87Environment {
        unsigned char bytes[28];  // the protected-mode, 32-bit form of fnstenv
    } callers_x87_;
#elif !defined(__x86_64__)
    std::fenv_t callers_;
#endif
};

}  // namespace talvo::calc
