# Sanitizers per target, each checked before use:
#   TOOLKIT_SANITIZE  AddressSanitizer and UndefinedBehaviorSanitizer
#   TOOLKIT_TSAN      ThreadSanitizer (cannot be combined with ASan)
#   TOOLKIT_FUZZ      libFuzzer targets under fuzz/ (clang only); everything else of ours is built
#                     with the fuzzer's coverage hooks and ASan/UBSan
include(CheckCXXSourceCompiles)

option(TOOLKIT_TSAN "Build everything with ThreadSanitizer" OFF)
option(TOOLKIT_FUZZ "Build the libFuzzer targets under fuzz/ (needs clang) with ASan and UBSan" OFF)

# Fails the configure step unless the compiler can build and link a program with FLAGS; RESULT caches
# the answer.
function(toolkit_require_flags option result flags)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS "${flags}")
  check_cxx_source_compiles("int main() { return 0; }" ${result})
  if(NOT ${result})
    message(FATAL_ERROR "${option} is on but the compiler cannot build with ${flags}")
  endif()
endfunction()

if(TOOLKIT_TSAN AND (TOOLKIT_SANITIZE OR TOOLKIT_FUZZ))
  message(FATAL_ERROR "TOOLKIT_TSAN cannot be combined with TOOLKIT_SANITIZE or TOOLKIT_FUZZ")
endif()
if(TOOLKIT_SANITIZE)
  toolkit_require_flags(TOOLKIT_SANITIZE TOOLKIT_HAVE_SANITIZERS "-fsanitize=address,undefined")
endif()
if(TOOLKIT_TSAN)
  toolkit_require_flags(TOOLKIT_TSAN TOOLKIT_HAVE_TSAN "-fsanitize=thread")
endif()
if(TOOLKIT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOOLKIT_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # A program with its own main: links the libFuzzer runtime without its main.
  toolkit_require_flags(TOOLKIT_FUZZ TOOLKIT_HAVE_LIBFUZZER "-fsanitize=fuzzer-no-link,address,undefined")
endif()

function(project_sanitizers target)
  if(TOOLKIT_SANITIZE OR TOOLKIT_FUZZ)
    set(flags -fsanitize=address,undefined)
    if(TOOLKIT_FUZZ)
      # Coverage hooks for the fuzzer in every library of ours; the fuzz targets add the runtime.
      set(flags -fsanitize=fuzzer-no-link,address,undefined)
    endif()
    target_compile_options(${target} PRIVATE ${flags} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    # GCC's flow warnings see through the sanitizers' checks wrongly: its manual warns that they then
    # give false "may be used uninitialized" and overlap warnings (here inside std::function, std::regex,
    # Boost.Beast's parser and std::string's own copies). The plain build keeps both warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
    endif()
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(TOOLKIT_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()
