# Windows build only: the ONNX Runtime that the programs load at run time, copied from a
# folder outside the tree (scripts/fetch-onnxruntime-windows.sh) into the folder of the
# programs, which is where a host keeps it.
set(VELMO_ORT_WINDOWS_DIR "" CACHE PATH
    "Folder with the Windows onnxruntime.dll and DirectML.dll, copied beside the programs")
# The Linux module of a build of the same sources, whose exported PiPL the check of the
# Windows module compares with its resource (optional).
set(VELMO_LINUX_MODULE "" CACHE FILEPATH "Linux VelmoSpeed.aex to compare the PiPL with")

set(VELMO_ORT_WINDOWS_DLLS "")
if(VELMO_ORT_WINDOWS_DIR)
  foreach(dll onnxruntime.dll DirectML.dll)
    if(NOT EXISTS ${VELMO_ORT_WINDOWS_DIR}/${dll})
      message(FATAL_ERROR "VELMO_ORT_WINDOWS_DIR has no ${dll}: ${VELMO_ORT_WINDOWS_DIR}")
    endif()
    add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELMO_ORT_WINDOWS_DIR}/${dll}
              ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}
      DEPENDS ${VELMO_ORT_WINDOWS_DIR}/${dll})
    list(APPEND VELMO_ORT_WINDOWS_DLLS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
  endforeach()
endif()
# The AVX2 and AVX-512 kernels run on Windows as elsewhere (src/common/cpu_features.h): its
# stack is aligned to 16 bytes only and GCC cannot realign it there, so every aligned vector
# move, a spill of a 32 or 64-byte vector included, is assembled as an unaligned one.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-Wa,-muse-unaligned-vector-move")
check_cxx_source_compiles("int main() { return 0; }" VELMO_UNALIGNED_VECTOR_MOVES)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT VELMO_UNALIGNED_VECTOR_MOVES)
  message(FATAL_ERROR "The assembler lacks -muse-unaligned-vector-move (binutils 2.38 or later), "
                      "without which 32 and 64-byte vectors could fault on Windows")
endif()
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-muse-unaligned-vector-move>)

# Depend on this target to have the DLLs beside the programs (it is empty without them).
add_custom_target(velmo_onnxruntime_dlls ALL DEPENDS ${VELMO_ORT_WINDOWS_DLLS})

# Making a Wine prefix takes a while: it is made once, as a build step, before any test
# program runs (the build lists each program's tests by running it).
if(VELMO_WINE_PREFIX AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_custom_command(OUTPUT ${VELMO_WINE_PREFIX}/system.reg
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit
    COMMENT "Preparing the Wine prefix")
  add_custom_target(velmo_wine_prefix DEPENDS ${VELMO_WINE_PREFIX}/system.reg)
endif()
