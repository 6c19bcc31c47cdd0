# Dense linear algebra for the ML library: Eigen over the system's BLAS and LAPACK.
#
# verided_blas: OpenBLAS (its BLAS and LAPACK, with cblas.h and the openblas_* thread
# calls) and LAPACKE. Debian's OpenBLAS picks its kernels for the running processor at load
# time, so a baseline x86-64 build still multiplies with AVX2/FMA where the machine has them.
#
# verided_eigen: what every source including Eigen links instead of Eigen3::Eigen. Its
# products, triangular solves and rank updates go to BLAS (EIGEN_USE_BLAS) and its QR,
# Cholesky, LU, eigen and Jacobi SVD solvers to LAPACKE (EIGEN_USE_LAPACKE). The
# definitions change what Eigen's templates expand to, so they must be the same in every
# unit that includes Eigen: this target is the only place that sets them.
#
# Spectra (header-only, on Eigen): restarted Lanczos for a few eigenpairs of a large
# symmetric matrix, where a full decomposition would cost n³ (the spectral embedding).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(spectra 1.0 REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)

add_library(verided_blas INTERFACE)
target_link_libraries(verided_blas INTERFACE PkgConfig::LAPACKE PkgConfig::OPENBLAS)

add_library(verided_eigen INTERFACE)
target_link_libraries(verided_eigen INTERFACE Eigen3::Eigen Spectra::Spectra verided_blas)
target_compile_definitions(verided_eigen INTERFACE EIGEN_USE_BLAS EIGEN_USE_LAPACKE)
