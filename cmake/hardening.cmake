# The hardening of every executable, in one place: position-independent executables, stack
# protection, checked buffer functions where the build optimises, and a relocation table that
# is read-only once the program has started. The C++ runtime may be linked statically
# (-static-libstdc++ -static-libgcc) without losing any of these; a fully static link would
# lose PIE, and is not made.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# As Debian builds its own packages: stack clash protection, and control-flow protection where
# the processor has it.
# mingw-w64's g++ 12 stops on stack clash protection where a frame unwinds by SEH (an internal
# compiler error), and Windows has neither protection for it to ask for.
include(CheckCXXCompilerFlag)
set(VEKARCHIVE_GUARDS -fstack-clash-protection -fcf-protection)
if(WIN32)
  set(VEKARCHIVE_GUARDS)
endif()
foreach(flag ${VEKARCHIVE_GUARDS})
  string(MAKE_C_IDENTIFIER "VEKARCHIVE_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()
# _FORTIFY_SOURCE needs the optimiser, and the sanitizers do the same checks better themselves;
# flags that set it already (a distribution's own) keep their level.
if(NOT VEKARCHIVE_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=|_FORTIFY_SOURCE")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
if(WIN32)
  # The PE equivalents: address space layout randomisation (64-bit wide) and no execution of data.
  # The stack protector's and the checked functions' support is libssp there, which the flag
  # links.
  add_link_options(-Wl,--dynamicbase,--nxcompat,--high-entropy-va -fstack-protector-strong)
else()
  add_link_options(-Wl,-z,relro,-z,now)
endif()

# The compiler's name and version that every object carries in .comment tells a user nothing
# and a package need not ship it: it goes from the executables once they are linked.
function(vekarchive_drop_comment target)
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
