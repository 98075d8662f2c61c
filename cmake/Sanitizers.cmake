# ASan and UBSan per target, checked before use, when TOOLKIT_SANITIZE is on.
include(CheckCXXSourceCompiles)

if(TOOLKIT_SANITIZE)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
  check_cxx_source_compiles("int main() { return 0; }" TOOLKIT_HAVE_SANITIZERS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT TOOLKIT_HAVE_SANITIZERS)
    message(FATAL_ERROR "TOOLKIT_SANITIZE is on but the compiler cannot build with -fsanitize=address,undefined")
  endif()
endif()

function(project_sanitizers target)
  if(TOOLKIT_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()
