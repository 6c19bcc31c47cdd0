// g++ traces floating-point comparisons too; libFuzzer has no hooks for them, so they are
// accepted and ignored here. Linked only into fuzz targets built by a compiler other than
// clang.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
