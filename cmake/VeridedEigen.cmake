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
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)

# The single-threaded OpenBLAS where Debian offers it: the ML library runs its own pool, and
# the threaded build starts a thread per core when it is loaded, so importing the package
# would start them too. Its liblapack and libblas are linked directly (and so are loaded
# before LAPACKE's own dependencies), or LAPACKE would bring the threaded copy in beside it.
set(VERIDED_OPENBLAS_SERIAL_DIR "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/openblas-serial")
if(EXISTS "${VERIDED_OPENBLAS_SERIAL_DIR}/pkgconfig/openblas.pc")
  set(_verided_pkg_path "$ENV{PKG_CONFIG_PATH}")
  set(ENV{PKG_CONFIG_PATH} "${VERIDED_OPENBLAS_SERIAL_DIR}/pkgconfig:${_verided_pkg_path}")
  pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
  set(ENV{PKG_CONFIG_PATH} "${_verided_pkg_path}")
  set(VERIDED_OPENBLAS_COMPANIONS
      "-Wl,--push-state,--no-as-needed" "${VERIDED_OPENBLAS_SERIAL_DIR}/liblapack.so"
      "${VERIDED_OPENBLAS_SERIAL_DIR}/libblas.so" "-Wl,--pop-state")
  # Installed copies keep finding the serial library rather than the system's choice.
  set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
else()
  pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
  set(VERIDED_OPENBLAS_COMPANIONS "")
endif()
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)

add_library(verided_blas INTERFACE)
target_link_libraries(verided_blas INTERFACE PkgConfig::OPENBLAS ${VERIDED_OPENBLAS_COMPANIONS} PkgConfig::LAPACKE)

add_library(verided_eigen INTERFACE)
target_link_libraries(verided_eigen INTERFACE Eigen3::Eigen verided_blas)
target_compile_definitions(verided_eigen INTERFACE EIGEN_USE_BLAS EIGEN_USE_LAPACKE)
