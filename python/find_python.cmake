# Decides whether the Python module is built: SPEAKERKIT_PYTHON ON when
# BUILD_PYTHON is on, ThreadSanitizer and fuzzing are not, and the Debian Python
# (/usr/bin/python3 unless Python_EXECUTABLE names another) has its headers
# and pybind11. Under AddressSanitizer the module is built instrumented; its
# tests load the sanitizer's runtime into the interpreter first
# (tests/python/CMakeLists.txt).
# SPEAKERKIT_PYTHON_SKIP tells why not otherwise; the tests print it.
set(SPEAKERKIT_PYTHON OFF)
set(SPEAKERKIT_PYTHON_SKIP "")
if(NOT BUILD_PYTHON)
  set(SPEAKERKIT_PYTHON_SKIP "BUILD_PYTHON is off")
elseif(SANITIZE_THREADS)
  set(SPEAKERKIT_PYTHON_SKIP "a ThreadSanitizer build (the module is tested under AddressSanitizer)")
elseif(BUILD_FUZZERS)
  set(SPEAKERKIT_PYTHON_SKIP "a fuzzing build")
else()
  # The interpreter with Debian's numpy and pytest, not the first python3 on PATH.
  if(NOT Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the module")
  endif()
  find_package(Python 3 COMPONENTS Interpreter Development.Module)
  if(Python_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python_FOUND AND pybind11_FOUND)
    set(SPEAKERKIT_PYTHON ON)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fno-semantic-interposition SPEAKERKIT_HAS_NO_INTERPOSITION)
    if(SPEAKERKIT_HAS_NO_INTERPOSITION)
      add_compile_options(-fno-semantic-interposition)
    endif()
  else()
    set(SPEAKERKIT_PYTHON_SKIP "no Python headers or pybind11 (Debian's python3-dev, pybind11-dev)")
  endif()
endif()
if(NOT SPEAKERKIT_PYTHON)
  message(STATUS "Python module speakerkit not built: ${SPEAKERKIT_PYTHON_SKIP}")
endif()
